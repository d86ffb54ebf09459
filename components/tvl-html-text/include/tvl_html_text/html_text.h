#pragma once

// Plain text of HTML, as the clipboard offers it beside the HTML itself.
// Safe from any thread; nothing is kept between calls.

#include <string>
#include <string_view>

namespace tvl_html_text {

// Plain text of HTML: blocks on lines of their own and paragraphs apart,
// white space collapsed outside pre, lines wrapped at 80 columns, the ends
// trimmed of Unicode white space; no markup characters are added. Should
// the HTML not parse at all, every tag becomes a space instead and white
// space collapses to single spaces.
std::string html_to_plain_text(std::string_view html);

}  // namespace tvl_html_text
