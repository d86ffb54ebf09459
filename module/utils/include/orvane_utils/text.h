#pragma once

// Small text rules every layer shares: white space at the ends, letter case,
// counting characters and replacing. Texts are UTF-8. The rules differ on
// purpose where their users differ (Unicode or ASCII white space, full case
// mapping or A to Z only, ill-formed bytes kept or replaced), so each
// variant has a name of its own; pick by meaning, never by convenience.
// Every function is pure and safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane_utils::text {

// `s` without Unicode white space (the White_Space property) at either end.
// A byte that is not part of a well-formed UTF-8 character counts as text,
// never as space.
std::string_view trim(std::string_view s);

// Nothing but Unicode white space (as `trim`), or empty.
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// Whether `c` has the Unicode White_Space property.
bool is_space(char32_t c);
// The characters of `s`; a byte that is not part of a well-formed UTF-8
// character reads as U+FFFD.
std::u32string code_points(std::string_view s);

// `s` without the C white-space bytes (space, \t, \n, \v, \f, \r) at either
// end; every other byte, non-ASCII space included, is text.
std::string_view trim_ascii(std::string_view s);

// `s` without any of the bytes in `bytes` at either end.
std::string_view trim_bytes(std::string_view s, std::string_view bytes);

// `s` by the full Unicode lower-case mapping of the root locale, with its
// contextual rules (a final capital sigma becomes the final form) and no
// language's own rules (no Turkish dotless i). Ill-formed UTF-8 bytes are
// copied unchanged. The second form writes into `out`, reusing its storage.
std::string to_lower(std::string_view s);
void to_lower(std::string_view s, std::string& out);

// As `to_lower` and its upper-case twin, but each ill-formed UTF-8 sequence
// becomes U+FFFD first, so the result is always well-formed.
std::string to_lower_lossy(std::string_view s);
std::string to_upper_lossy(std::string_view s);

// The letters A to Z folded onto a to z; every other byte is kept.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view s);

// The number of characters, counted by the bytes that can begin one: for
// well-formed UTF-8 the number of scalar values; a stray continuation byte
// adds nothing.
std::size_t char_count(std::string_view s);

// The first `count` characters of `s`, counted as `char_count` counts them;
// the whole of `s` when it has no more.
std::string_view first_chars(std::string_view s, std::size_t count);

// Every occurrence of `from` in `text` replaced by `to`, left to right,
// without overlaps; a replacement is never searched again. An empty `from`
// changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int hex_value(char c);

// `text` with each %XX escape (two hexadecimal digits, either case) turned
// into its byte; a "%" not followed by two such digits stays as it is. The
// bytes may not be UTF-8: the caller decides what that means.
std::string percent_decode_bytes(std::string_view text);

}  // namespace orvane_utils::text
