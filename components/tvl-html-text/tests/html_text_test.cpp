// Plain text of HTML as the clipboard offers it, and the white space at the
// ends of text that it trims.
#include <gtest/gtest.h>

#include <string>

#include "orvane_utils/text.h"
#include "tvl_html_text/html_text.h"
#include "tvl_html_text/unicode_space.h"

namespace tvl_html_text {
namespace {

TEST(HtmlToPlainText, LaysOutBlocksAndCollapsesWhiteSpace) {
  const std::string long_paragraph =
      "<p>" + std::string(50, 'a') + " " + std::string(29, 'b') + " c " + std::string(90, 'd') + "</p>";
  struct Case {
    std::string what;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"a break is a new line", "one<br>two", "one\ntwo"},
      {"white space collapses and the ends are trimmed", "  <p>a\n\n  b</p> ", "a b"},
      {"a tag inside a word leaves it whole", "H<b>ello</b> <i>w</i>orld", "Hello world"},
      {"entities are decoded", "x&lt;y&gt;&quot;&#39;&amp;nbsp;", "x<y>\"'&nbsp;"},
      {"paragraphs are apart, list items on their lines, no bullets",
       "<p>first</p><p>second</p><ul><li>one</li><li>two</li></ul><div>after</div>",
       "first\n\nsecond\n\none\ntwo\n\nafter"},
      {"preformatted text keeps its lines and spaces", "<p>x</p><pre>a  b\n  c</pre>", "x\n\na  b\n  c"},
      {"scripts, styles and pictures are no text",
       "<style>p{}</style><script>var a;</script><img src='x' alt='pic'>text", "text"},
      {"a document's head is no text", "<html><head><title>T</title></head><body>Body</body></html>", "Body"},
      {"a link reads as its words only", "see <a href=\"https://example.org\">the site</a>.", "see the site."},
      {"cells of a row are words of one line", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "a b\nc"},
      {"lines break at 80 columns; a longer word stands alone", long_paragraph,
       std::string(50, 'a') + " " + std::string(29, 'b') + "\nc\n" + std::string(90, 'd')},
      {"only white space is no text", "<p>  \n </p><div> </div>", ""},
      {"non-breaking space at the ends is trimmed", "&nbsp;mid&nbsp;", "mid"},
      {"an unclosed tag is dropped with its rest", "a<b", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_plain_text(c.html), c.text) << c.what;

  // Forty wide characters fill exactly 80 columns; one more goes down.
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\u6F22";
  EXPECT_EQ(html_to_plain_text("<p>" + wide + " x</p>"), wide + "\nx");
  EXPECT_EQ(html_to_plain_text("<p>" + wide.substr(3) + " x</p>").find('\n'), std::string::npos);
}

TEST(HtmlToPlainText, MarkupNestedBeyondTheParserKeepsAllItsText) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<div><b>";
  nested += "deep";
  // Deeper than the parser follows: the tags become spaces, and the text
  // is all there.
  EXPECT_EQ(html_to_plain_text(nested + "</b>&amp;"), "deep &amp;");
}

TEST(UnicodeSpace, TrimsUnicodeWhiteSpaceAndKeepsInvalidBytes) {
  struct Case {
    std::string what;
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"only ASCII white space", " \t\n ", ""},
      {"no-break and ideographic spaces", "\u00A0x y\u3000", "x y"},
      {"a line separator at the end", "ab\u2028", "ab"},
      {"a zero-width space is no white space", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"a broken byte counts as visible", " \xC3 ", "\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane_utils::text::trim(c.text), c.trimmed) << c.what;
    const auto front = unicode_space::leading(c.text);
    EXPECT_EQ(std::string_view(c.text).substr(front).substr(0, c.trimmed.size()), c.trimmed) << c.what;
  }
}

}  // namespace
}  // namespace tvl_html_text
