#pragma once

// The character model of the template language. A character is one Unicode
// scalar value. Snippet contents are UTF-8, but a content may arrive with
// stray bytes (a file written by another tool); each byte of an ill-formed
// sequence then counts as one character of its own, so that every position
// still maps back to the exact bytes that were written and nothing is lost.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_utils/text.h"

namespace fillin_core::unicode {

// Full Unicode case mappings (root locale; the lower mapping applies the
// final-sigma rule), ill-formed sequences becoming U+FFFD; and white space
// at the ends, where an ill-formed byte is text. The shared rules, as the
// language uses them.
using orvane_utils::text::to_lower_lossy;
using orvane_utils::text::to_upper_lossy;
using orvane_utils::text::trim;

// Stands for one byte of an ill-formed sequence in a decoded text: a value
// outside the scalar range, so it never equals a character of the syntax.
inline constexpr char32_t kStrayByteBase = 0x110000;

struct Step {
  char32_t c;        // the scalar value, or kStrayByteBase + the first byte
  std::size_t size;  // bytes taken: 1 to 4
  bool valid;
};

// The character that begins at `offset` (which must be inside `s`). An
// ill-formed sequence yields the maximal subpart that could have begun a
// well-formed one, marked not valid.
Step step(std::string_view s, std::size_t offset);

// A text as characters, with the byte offset where each begins (one more
// entry than characters: the last is the byte length).
struct Decoded {
  std::u32string chars;
  std::vector<std::size_t> offsets;
};
Decoded decode(std::string_view s);

// Number of characters, ill-formed bytes counted one each.
std::size_t char_count(std::string_view s);

// Byte offset where character `n` begins, or the byte length.
std::size_t byte_offset(std::string_view s, std::size_t n);

// UTF-8 of a scalar value; nothing for a value outside the range.
void append(std::string& out, char32_t c);

// Bytes read as UTF-8, each ill-formed sequence becoming U+FFFD.
std::string lossy(std::string_view bytes);

bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);
bool is_uppercase(char32_t c);

// One character by the case mappings above; nothing for a stray byte.
std::string char_upper(char32_t c);
std::string char_lower(char32_t c);

}  // namespace fillin_core::unicode
