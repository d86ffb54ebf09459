#pragma once

// The decoder with the memory budget as an argument, so that its checks
// can be seen to hold without gigabytes to spend.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "tvl_capture_encode/gif_decoder.h"

namespace tvl_capture_encode::detail {

std::expected<gif_codec::DecodedGif, std::string> decode_gif_within(const std::filesystem::path& path,
                                                                    std::uint64_t budget);

}  // namespace tvl_capture_encode::detail
