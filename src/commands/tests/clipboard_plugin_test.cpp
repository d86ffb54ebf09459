// What pages read of the clipboard through "plugin:clipboard|…", called as
// the main window's page calls them (the program's own access table), on
// the in-memory clipboard.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tavrel_lib/commands/clipboard_commands.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;
using pasteboard::Contents;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class ClipboardPlugin : public testing::Test {
 protected:
  ClipboardPlugin() {
    app_.configure(context::build_app_context());
    install_clipboard_plugin(app_, board_);
  }

  json read(const std::string& command) {
    const auto answer = app_.call_from_page({"main", "main", true, "app://localhost/index.html#/"},
                                            "plugin:clipboard|" + command, "{}");
    EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error();
    return answer ? json::parse(*answer) : json("no answer");
  }

  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<pasteboard::HeadlessPasteboard> board_ =
      std::make_shared<pasteboard::HeadlessPasteboard>();
};

TEST_F(ClipboardPlugin, TextIsTrimmedAndCutAtTenThousandCharacters) {
  const std::string three_bytes = repeat("€", 6'000);  // 18,000 bytes
  struct Case {
    const char* name;
    std::string copied;
    json want;
  };
  const Case cases[] = {
      {"white space at both ends", "  hello world \n", "hello world"},
      {"Unicode white space too", "\u3000\u00a0hi\u2029", "hi"},
      {"only white space", " \t\r\n \t", nullptr},
      {"12,000 ASCII letters: the first 10,000", repeat("a", 12'000), repeat("a", 10'000)},
      {"exactly 10,000 bytes: whole", repeat("b", 10'000), repeat("b", 10'000)},
      {"6,000 three-byte characters: whole", three_bytes, three_bytes},
      {"10,001 two-byte characters: 10,000, never half of one", repeat("é", 10'001),
       repeat("é", 10'000)},
      {"the limit counts after trimming", "   " + repeat("c", 10'000) + "   ", repeat("c", 10'000)},
  };
  for (const auto& c : cases) {
    board_->copy_from_elsewhere({.text = c.copied});
    EXPECT_EQ(read("read_clipboard_text"), c.want) << c.name;
  }
}

TEST_F(ClipboardPlugin, FilesInClipboardOrder) {
  board_->copy_from_elsewhere({.files = {"/home/u/b report.pdf", "/home/u/a.txt"}});
  EXPECT_EQ(read("read_clipboard_files"), json({"/home/u/b report.pdf", "/home/u/a.txt"}));
  // The file list's text is its own business; pages asking for text get it.
  board_->copy_from_elsewhere({.text = "copied text"});
  EXPECT_EQ(read("read_clipboard_files"), json::array());
  EXPECT_EQ(read("read_clipboard_text"), "copied text");
}

TEST_F(ClipboardPlugin, NothingReadableAnswersEmpty) {
  board_->copy_from_elsewhere({.image = pasteboard::Image{1, 1, {0, 0, 0, 255}}});
  EXPECT_EQ(read("read_clipboard_text"), nullptr);
  EXPECT_EQ(read("read_clipboard_files"), json::array());

  board_->copy_from_elsewhere({.text = "kept", .files = {"/tmp/x"}});
  board_->set_reachable(false);
  EXPECT_EQ(read("read_clipboard_text"), nullptr);
  EXPECT_EQ(read("read_clipboard_files"), json::array());
  board_->set_reachable(true);

  shell::App no_board(shell::make_headless_backend(), tvl_runtime::global());
  no_board.configure(context::build_app_context());
  install_clipboard_plugin(no_board, nullptr);
  const auto answer = no_board.call_from_page({"main", "main", true, "app://localhost/"},
                                              "plugin:clipboard|read_clipboard_text", "{}");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "null");
}

TEST_F(ClipboardPlugin, OnlyTheTwoReadsExist) {
  board_->copy_from_elsewhere({.text = "secret"});
  const auto answer = app_.call_from_page({"main", "main", true, "app://localhost/"},
                                          "plugin:clipboard|write_text", R"({"text":"x"})");
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(board_->contents().text, "secret");
}

}  // namespace
}  // namespace tavrel_lib::commands
