// The clipboard snapshot of each kind, its restore, and the HTML helpers.
#include <gtest/gtest.h>

#include <functional>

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
    EXPECT_EQ(board.contents(), pasteboard::as_transient(c.restored)) << c.name;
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


// Writes for a paste are short-lived and offer the transient form, so that
// clipboard history skips them; what the user asked to copy does not.
TEST(ClipboardWrites, PasteWritesAreTransientAndTheUsersCopiesAreNot) {
  struct Case {
    const char* name;
    std::function<bool(Clipboard&)> write;
    bool transient;
  };
  const Case cases[] = {
      {"text for a paste", [](Clipboard& c) { return c.set_text("expanded"); }, true},
      {"files for a paste", [](Clipboard& c) { return c.set_file_list({"/a"}); }, true},
      {"HTML for a paste", [](Clipboard& c) { return c.set_html_fragment("<b>x</b>"); }, true},
      {"text the user copies", [](Clipboard& c) { return c.copy_text("keep me"); }, false},
      {"files the user copies", [](Clipboard& c) { return c.copy_files({"/b"}); }, false},
  };
  for (const auto& c : cases) {
    pasteboard::HeadlessPasteboard board;
    Clipboard clipboard(board);
    ASSERT_TRUE(c.write(clipboard)) << c.name;
    const auto transient = board.read_target(pasteboard::kTransientTarget);
    ASSERT_TRUE(transient) << c.name;
    EXPECT_EQ(transient->has_value(), c.transient) << c.name;
    EXPECT_TRUE(clipboard.holds_last_write()) << c.name;
  }
}

}  // namespace
}  // namespace tavrel_lib::keyboard::clipboard
