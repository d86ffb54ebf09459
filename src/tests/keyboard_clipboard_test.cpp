// The clipboard snapshot of each kind, its restore, and the HTML helpers.
#include <gtest/gtest.h>

#include "keyboard_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

using pasteboard::Contents;

pasteboard::Image pixel() { return pasteboard::Image{1, 1, {1, 2, 3, 4}}; }

TEST(ClipboardSnapshot, EachKindIsCapturedAndWrittenBackAlone) {
  struct Case {
    std::string name;
    Contents before;
    ClipboardSnapshot snapshot;
    Contents restored;
  };
  const std::string doc = "<p>Hi <b>there</b></p>";
  const Case cases[] = {
      {"files with their names", Contents{.text = "/a\n/b", .files = {"/a", "/b"}},
       {"/a\n/b", content::FileList{{"/a", "/b"}}}, Contents{.files = {"/a", "/b"}}},
      {"html with its text", Contents{.text = "Hi!", .html = doc}, {"Hi!", content::Html{doc, "Hi!"}},
       Contents{.text = "Hi!", .html = doc}},
      {"html alone", Contents{.html = doc}, {std::nullopt, content::Html{doc, "Hi there"}},
       Contents{.text = "Hi there", .html = doc}},
      {"html without visible text", Contents{.html = "<br>"}, {std::nullopt, content::Html{"<br>", std::nullopt}},
       Contents{.html = "<br>"}},
      {"image and text", Contents{.text = "caption", .image = pixel()}, {"caption", content::Image{pixel()}},
       Contents{.image = pixel()}},
      {"an empty string", Contents{.text = ""}, {"", content::Text{""}}, Contents{.text = ""}},
  };
  for (const auto& c : cases) {
    pasteboard::HeadlessPasteboard board;
    Clipboard clipboard(board);
    board.copy_from_elsewhere(c.before);
    const auto snapshot = clipboard.save_snapshot();
    EXPECT_EQ(snapshot, c.snapshot) << c.name;
    board.copy_from_elsewhere(Contents{.text = "pasted"});
    clipboard.restore_snapshot(snapshot);
    EXPECT_EQ(board.contents(), c.restored) << c.name;
    // The snapshot can be restored again, unchanged.
    clipboard.restore_snapshot(snapshot);
    EXPECT_EQ(board.writes().size(), 2u) << c.name;
    EXPECT_EQ(board.writes()[0], board.writes()[1]) << c.name;
  }
}

TEST(ClipboardSnapshot, AnEmptyOrUnreachableClipboardRestoresNothing) {
  test::LogLines log;
  pasteboard::HeadlessPasteboard board;
  Clipboard clipboard(board);
  const auto empty = clipboard.save_snapshot();
  EXPECT_EQ(empty, ClipboardSnapshot{});
  board.copy_from_elsewhere(Contents{.text = "pasted"});
  clipboard.restore_snapshot(empty);
  EXPECT_EQ(board.contents().text, "pasted");
  EXPECT_EQ(log.count("[Clipboard] No clipboard snapshot to restore"), 1u);

  board.set_reachable(false);
  EXPECT_EQ(clipboard.save_snapshot(), ClipboardSnapshot{});
  EXPECT_EQ(clipboard.get_text(), std::nullopt);
  clipboard.set_text("x");
  EXPECT_EQ(log.count("[Clipboard] Failed to create clipboard: "), 2u);
  EXPECT_EQ(log.count("[Clipboard] Failed to set text: "), 1u);
}

TEST(ClipboardHelpers, HtmlFragmentsGoInOneFixedDocumentWithTheirText) {
  pasteboard::HeadlessPasteboard board;
  Clipboard clipboard(board);
  clipboard.set_html_fragment("<b>a</b> &amp; b");
  EXPECT_EQ(board.contents().html,
            R"(<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head><body>)"
            "<b>a</b> &amp; b</body></html>");
  EXPECT_EQ(board.contents().text, "a & b");
  EXPECT_EQ(wrap_html_document("abcd").size(), 110u);
  clipboard.set_html_fragment("");
  EXPECT_EQ(board.contents().text, "");
}

TEST(ClipboardHelpers, PlainTextOfHtml) {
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

TEST(ClipboardHelpers, PlainTextOfHostileHtml) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<div><b>";
  nested += "deep";
  // Deeper than the parser follows: the tags become spaces, and the text
  // is all there.
  EXPECT_EQ(html_to_plain_text(nested + "</b>&amp;"), "deep &amp;");
}

TEST(ClipboardHelpers, FilePathsAndLastWrite) {
  pasteboard::HeadlessPasteboard board;
  Clipboard clipboard(board);
  EXPECT_EQ(clipboard.get_file_paths(), std::nullopt);
  EXPECT_FALSE(clipboard.holds_last_write());
  clipboard.set_file_list({"/x/y.png"});
  EXPECT_EQ(clipboard.get_file_paths(), std::vector<std::string>{"/x/y.png"});
  EXPECT_TRUE(clipboard.holds_last_write());
  board.copy_from_elsewhere(Contents{.text = "user"});
  EXPECT_FALSE(clipboard.holds_last_write());
}

}  // namespace
}  // namespace tavrel_lib::keyboard::clipboard
