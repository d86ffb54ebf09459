#pragma once

// Unicode rules for the texts of the library: case-insensitive search and
// blank abbreviations. Input is valid UTF-8.

#include <string>
#include <string_view>

namespace tvl_db::text {

// `s` by the full Unicode lower-case mapping (root locale).
std::string to_lower(std::string_view s);

// `s` without Unicode white space at either end.
std::string_view trim(std::string_view s);

inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace tvl_db::text
