// The X11 clipboard between two programs' connections: what one writes the
// other reads, kind for kind and byte for byte; a later owner is noticed.
#include <gtest/gtest.h>

#include "pasteboard/pasteboard.h"

namespace {

using pasteboard::Contents;

std::unique_ptr<pasteboard::Pasteboard> x11_board() {
  return pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
}

pasteboard::Image gradient(std::uint32_t w, std::uint32_t h) {
  pasteboard::Image image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 7));
  return image;
}

TEST(X11Pasteboard, AnotherClientReadsEveryKindByteForByte) {
  auto writer = x11_board();
  auto reader = x11_board();
  const Contents contents{.text = "grüße \xF0\x9F\x98\x80",
                          .html = "<html><body><b>x</b></body></html>",
                          .files = {"/tmp/a b.txt", "/tmp/\xC3\xA4.png"},
                          .image = gradient(40, 30)};
  ASSERT_TRUE(writer->write(contents));
  auto read = reader->read(pasteboard::kAll);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, contents);
  // The owner answers from memory.
  EXPECT_EQ(writer->read(pasteboard::kAll), contents);
}

TEST(X11Pasteboard, ALaterOwnerChangesTheCountAndItsContentIsRead) {
  auto first = x11_board();
  auto second = x11_board();
  auto mark = first->write(Contents{.text = "mine"});
  ASSERT_TRUE(mark);
  EXPECT_EQ(first->change_count(), *mark);
  ASSERT_TRUE(second->write(Contents{.text = "theirs"}));
  EXPECT_NE(first->change_count(), *mark);
  auto read = first->read(pasteboard::kText | pasteboard::kImage);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "theirs");
  EXPECT_EQ(read->image, std::nullopt);
}

// The PRIMARY selection (the text selected last) is a selection of its own:
// what one program selects is read there, and the clipboard is untouched.
TEST(X11Pasteboard, ThePrimarySelectionIsApartFromTheClipboard) {
  auto primary = [] {
    return pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  };
  auto clipboard = x11_board();
  ASSERT_TRUE(clipboard->write(Contents{.text = "copied"}));
  auto selecting_program = primary();
  auto reader = primary();
  ASSERT_TRUE(selecting_program->write(Contents{.text = "selected words"}));
  auto selected = reader->read(pasteboard::kText);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->text, "selected words");
  auto copied = x11_board()->read(pasteboard::kText);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text, "copied");
}

TEST(X11Pasteboard, LargeTextPassesWhole) {
  auto writer = x11_board();
  auto reader = x11_board();
  std::string big(600 * 1024, 'x');
  big.back() = 'y';
  ASSERT_TRUE(writer->write(Contents{.text = big}));
  auto read = reader->read(pasteboard::kText);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, big);
}

TEST(X11Pasteboard, WithoutADisplayEveryCallFails) {
  auto board = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .display = ":977"});
  EXPECT_FALSE(board->read(pasteboard::kText));
  EXPECT_FALSE(board->write(Contents{.text = "x"}));
}

}  // namespace
