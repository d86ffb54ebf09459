#pragma once

// Unicode rules the data commands apply to texts from the store and the
// system.

#include <string>
#include <string_view>

namespace tavrel_lib::commands::data {

// `s` by the full Unicode lower-case mapping (root locale); invalid UTF-8
// sequences become U+FFFD.
std::string to_lower(std::string_view s);

// `s` without Unicode white space at either end. `s` is valid UTF-8.
std::string_view trim(std::string_view s);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace tavrel_lib::commands::data
