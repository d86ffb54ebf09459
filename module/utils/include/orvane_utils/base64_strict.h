#pragma once

// Standard base64 with canonical padding required: decoded by libsodium,
// and on failure described by the first fault in the text ("Invalid symbol
// 58, offset 4.", "Invalid input length: 5", "Invalid last symbol 104,
// offset 1.", "Invalid padding").

#include <expected>
#include <string>
#include <string_view>

namespace orvane_utils {

std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

}  // namespace orvane_utils
