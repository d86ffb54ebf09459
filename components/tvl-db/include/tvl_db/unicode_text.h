#pragma once

// Unicode rules for texts that come from users and the system: case-
// insensitive comparison, white space at the ends, and repair of bytes that
// are not UTF-8. One place for them, so that the store, the search and the
// commands agree on what "blank" or "the same title" means. Every function
// is safe from any thread.

#include <string>
#include <string_view>

namespace tvl_db {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD; the
// common, valid case returns it unchanged without a copy.
std::string to_valid_utf8(std::string text);

namespace text {

// `s` by the full Unicode lower-case mapping (root locale). `s` is UTF-8;
// a text the mapping cannot read is returned unchanged.
std::string to_lower(std::string_view s);

// `s` without Unicode white space (White_Space) at either end. A byte that
// is not part of a UTF-8 character counts as text, not as space.
std::string_view trim(std::string_view s);

inline bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace text
}  // namespace tvl_db
