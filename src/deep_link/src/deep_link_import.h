#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel_lib::deep_link {

// The encoded pack ("d") of an import link's query: the first value of 1
// to 65,536 bytes (trimmed, decoded, trimmed); later pairs are not read.
std::optional<std::string> import_pack_value(std::string_view url);

}  // namespace tavrel_lib::deep_link
