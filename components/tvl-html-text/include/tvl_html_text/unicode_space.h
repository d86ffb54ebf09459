#pragma once

// Unicode white space at the front of UTF-8 text, for the code that splits
// text at white space (trimming both ends is orvane_utils::text::trim). A
// byte that is not valid UTF-8 counts as visible.

#include <cstddef>
#include <string_view>

namespace tvl_html_text::unicode_space {

// The byte length of the white space at the front of `s`.
std::size_t leading(std::string_view s);

}  // namespace tvl_html_text::unicode_space
