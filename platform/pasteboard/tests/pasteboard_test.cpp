// The clipboard port's pure parts and its in-memory back end.
#include <gtest/gtest.h>

#include "pasteboard/headless_pasteboard.h"

namespace {

using pasteboard::Contents;

// What the clipboard holds in the form `target`; "(unreachable)" when it
// cannot be reached.
std::optional<std::string> form(pasteboard::Pasteboard& board, std::string_view target) {
  auto read = board.read_target(target);
  return read ? *read : std::optional<std::string>("(unreachable)");
}
using pasteboard::Image;

TEST(FileUri, EncodesEveryByteOutsideTheUnreservedSetAndDecodesBack) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/tmp/a.png", "file:///tmp/a.png"},
      {"/home/u/My File#1.txt", "file:///home/u/My%20File%231.txt"},
      {"/tmp/\xC3\xA4%", "file:///tmp/%C3%A4%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pasteboard::file_uri(c.path), c.uri);
    EXPECT_EQ(pasteboard::path_from_file_uri(c.uri), c.path);
  }
}

TEST(FileUri, RefusesOtherSchemesHostsAndBrokenEscapes) {
  EXPECT_EQ(pasteboard::path_from_file_uri("file://localhost/a"), "/a");
  EXPECT_EQ(pasteboard::path_from_file_uri("FILE:///a"), "/a");
  for (const char* uri : {"http://x/a", "file://other/a", "file:///a%2", "file:///a%zz", "file:", "file://"}) {
    EXPECT_EQ(pasteboard::path_from_file_uri(uri), std::nullopt) << uri;
  }
}

TEST(Png, RoundTripsPixelsExactlyAndRefusesGarbage) {
  Image image{3, 2, {}};
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  auto png = pasteboard::encode_png(image);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  auto back = pasteboard::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);

  EXPECT_FALSE(pasteboard::decode_png("not a png"));
  EXPECT_FALSE(pasteboard::encode_png(Image{2, 2, {1, 2, 3}}));
}

TEST(HeadlessPasteboard, CountsEveryChangeAndReadsOnlyTheAskedKinds) {
  pasteboard::HeadlessPasteboard board;
  EXPECT_EQ(board.change_count(), 0u);
  auto written = board.write(Contents{.text = "t", .html = "<b>t</b>", .files = {"/a"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(board.change_count(), 1u);
  auto read = board.read(pasteboard::kHtml | pasteboard::kFiles);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, std::nullopt);
  EXPECT_EQ(read->html, "<b>t</b>");
  EXPECT_EQ(read->files, std::vector<std::string>{"/a"});

  board.copy_from_elsewhere(Contents{.text = "other"});
  EXPECT_EQ(board.change_count(), 2u);
  EXPECT_EQ(board.writes().size(), 1u);

  board.set_reachable(false);
  EXPECT_FALSE(board.read(pasteboard::kAll));
  EXPECT_FALSE(board.write(Contents{.text = "x"}));
  EXPECT_EQ(board.contents().text, "other");
}

// Every form a content is offered in can be listed and read back by name,
// the extra one included; a form the content lacks reads as nothing.
TEST(HeadlessPasteboard, ListsAndReadsTheFormsOfAContent) {
  pasteboard::HeadlessPasteboard board;
  board.copy_from_elsewhere(Contents{.text = "gr\xC3\xBC\xC3\x9F",
                                     .files = {"/tmp/a b"},
                                     .extra = pasteboard::ExtraTarget{"x-kde-passwordManagerHint", "secret"}});
  EXPECT_EQ(board.targets(), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                                      "STRING", "TEXT", "text/uri-list",
                                                      "x-special/gnome-copied-files",
                                                      "x-kde-passwordManagerHint"}));
  struct Case {
    std::string target;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"x-kde-passwordManagerHint", "secret"},
      {"UTF8_STRING", "gr\xC3\xBC\xC3\x9F"},
      {"STRING", "gr??"},
      {"text/uri-list", "file:///tmp/a%20b\r\n"},
      {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b"},
      {"text/html", std::nullopt},
      {"image/png", std::nullopt},
      {std::string(pasteboard::kTransientTarget), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(form(board, c.target), c.bytes) << c.target;
  // The extra form is not one of the kinds `read` answers.
  EXPECT_EQ(board.read(pasteboard::kAll)->extra, std::nullopt);

  ASSERT_TRUE(board.write(pasteboard::as_transient(Contents{.text = "pasted"})));
  EXPECT_EQ(form(board, pasteboard::kTransientTarget), std::optional<std::string>("1"));
  EXPECT_EQ(form(board, "x-kde-passwordManagerHint"), std::optional<std::string>());
  ASSERT_TRUE(board.write(Contents{}));
  EXPECT_EQ(board.targets(), std::vector<std::string>{});

  board.set_reachable(false);
  EXPECT_FALSE(board.targets());
  EXPECT_FALSE(board.read_target("UTF8_STRING"));
}

}  // namespace
