#pragma once

// Unicode white space at the ends of UTF-8 text, for the code that trims
// what it hands on. A byte that is not valid UTF-8 counts as visible.

#include <cstddef>
#include <string_view>

namespace tvl_html_text::unicode_space {

// The byte length of the white space at the front of `s`.
std::size_t leading(std::string_view s);

// The byte length of the white space at the back of `s`.
std::size_t trailing(std::string_view s);

// `s` without the white space at either end.
std::string_view trim(std::string_view s);

}  // namespace tvl_html_text::unicode_space
