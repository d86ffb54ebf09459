// The rich pasteboard: an HTML document with its text, or text with the
// pictures as files.
#include <gtest/gtest.h>

#include <fstream>

#include "keyboard_test_support.h"
#include "pasteboard/headless_pasteboard.h"
#include "rich_pasteboard.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

using pasteboard::Contents;

class RichPasteboardTest : public testing::Test {
 protected:
  tvl_testing::TempDir dir_;
  pasteboard::HeadlessPasteboard board_;
  Clipboard clipboard_{board_};
  test::LogLines log_;
};

TEST_F(RichPasteboardTest, HtmlGoesInTheFixedDocumentWithItsTextWhenThereIsOne) {
  ASSERT_TRUE(write_rich_pasteboard(clipboard_, "abcd", "", {}, dir_.path()));
  // Written for a paste: offered as transient, so clipboard history skips it.
  EXPECT_EQ(board_.contents(), pasteboard::as_transient(Contents{.html = wrap_html_document("abcd")}));
  EXPECT_EQ(log_.count("[Clipboard] HTML pasteboard written (html=110B, plain=0B)"), 1u);
  ASSERT_TRUE(write_rich_pasteboard(clipboard_, "<b>x</b>", "x", {}, dir_.path()));
  EXPECT_EQ(board_.contents(), pasteboard::as_transient(Contents{.text = "x", .html = wrap_html_document("<b>x</b>")}));
  EXPECT_TRUE(clipboard_.holds_last_write());
}

TEST_F(RichPasteboardTest, PicturesBecomeFilesBesideTheTextAndTheHtmlIsLeftOut) {
  ASSERT_TRUE(write_rich_pasteboard(clipboard_, "<p>abc</p>", "abc", {"PNG0", "PNG1"}, dir_.path()));
  const auto contents = board_.contents();
  EXPECT_EQ(contents.text, "abc\n");
  EXPECT_EQ(contents.html, std::nullopt);
  ASSERT_EQ(contents.files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::filesystem::path file = contents.files[i];
    EXPECT_EQ(file.parent_path(), dir_.path() / "clipboard-paste");
    EXPECT_TRUE(file.filename().string().starts_with("clipboard_paste_"));
    EXPECT_TRUE(file.filename().string().ends_with("_" + std::to_string(i) + ".png"));
    EXPECT_EQ(tvl_testing::read_file(file), "PNG" + std::to_string(i));
  }
  // Both share one time stamp.
  EXPECT_EQ(contents.files[0].substr(0, contents.files[0].size() - 5),
            contents.files[1].substr(0, contents.files[1].size() - 5));
  // A line feed already there is not doubled.
  ASSERT_TRUE(write_rich_pasteboard(clipboard_, "", "abc\n", {"P"}, dir_.path()));
  EXPECT_EQ(board_.contents().text, "abc\n");
}

TEST_F(RichPasteboardTest, WithoutItsFolderNothingIsWritten) {
  // The folder is a file: no picture can be written.
  std::ofstream(dir_.path() / "clipboard-paste") << "in the way";
  board_.copy_from_elsewhere(Contents{.text = "before"});
  EXPECT_FALSE(write_rich_pasteboard(clipboard_, "", "", {"P"}, dir_.path()));
  EXPECT_EQ(board_.contents().text, "before");
  EXPECT_EQ(log_.count("[Clipboard] Failed to create paste temp dir: "), 1u);
}

}  // namespace
}  // namespace tavrel_lib::keyboard::clipboard
