#pragma once

// The Unicode rules the detector and the matching rules share. Every text is
// valid UTF-8 (the detector only ever appends whole characters, and the
// trigger list is read through the strict JSON layer).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvane_utils/text.h"

namespace tvl_trigger::text {

// Unicode white space, full lower-casing and character counts follow the
// rules every layer shares.
using orvane_utils::text::char_count;
using orvane_utils::text::to_lower;
using orvane_utils::text::trim;

// Appends the UTF-8 form of `c`; false, appending nothing, when `c` is not a
// Unicode scalar value (a surrogate or beyond U+10FFFF).
bool append_char(std::string& out, char32_t c);

// Byte offset where the character that ends at `end` begins; 0 when `end` is
// 0.
std::size_t previous_boundary(std::string_view s, std::size_t end);

// The first character boundary at or after `offset`.
std::size_t next_boundary(std::string_view s, std::size_t offset);

// The character that ends at byte `end` (which must be a boundary above 0).
char32_t char_before(std::string_view s, std::size_t end);

// The last `count` characters of `s` (all of it when it holds fewer).
std::string_view last_chars(std::string_view s, std::size_t count);

bool is_white_space(char32_t c);
// Alphabetic (the Unicode property) or numeric (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// `a` and `b` have the same bytes once the letters A to Z are folded onto a
// to z; every other byte must be identical.
bool ascii_fold_equal(std::string_view a, std::string_view b);
void ascii_fold(std::string_view s, std::string& out);

}  // namespace tvl_trigger::text
