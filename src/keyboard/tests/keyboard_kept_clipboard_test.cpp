// The user's clipboard kept across the program's end: a run that owned it
// when it was killed leaves it to the next start, which puts it back on an
// empty clipboard and nowhere else. Each "run" is a clipboard helper with
// its keeper over the same file, the later run on a clipboard of its own,
// empty as the X server leaves it once the owner is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "keyboard_test_support.h"
#include "kept_clipboard.h"
#include "pasteboard/headless_pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard::clipboard {
namespace {

using pasteboard::Contents;

// One run of the program: its clipboard helper over `board`, keeping in
// `file`.
struct ProgramRun {
  ProgramRun(pasteboard::Pasteboard& board, const std::filesystem::path& file) : clipboard(board), kept(file) {
    clipboard.set_keeper(&kept);
  }
  Clipboard clipboard;
  KeptClipboard kept;
};

// The user copied `before` elsewhere; a run pastes over it, then `then`
// happens (nothing: it is killed before it gives the clipboard back).
void paste_over(const std::filesystem::path& file, const Contents& before,
                const std::function<void(pasteboard::HeadlessPasteboard&, Clipboard&)>& then = {}) {
  pasteboard::HeadlessPasteboard board;
  board.copy_from_elsewhere(before);
  ProgramRun run(board, file);
  run.clipboard.keep(run.clipboard.save_snapshot());
  ASSERT_TRUE(run.clipboard.set_text("the snippet"));
  if (then) then(board, run.clipboard);
}
void killed_during_a_paste(const std::filesystem::path& file, const Contents& before) { paste_over(file, before); }

// What the next start brings back onto an empty clipboard; nothing when
// it brings nothing.
std::optional<Contents> next_start(const std::filesystem::path& file) {
  pasteboard::HeadlessPasteboard board;
  ProgramRun run(board, file);
  if (!run.clipboard.bring_back_kept()) {
    EXPECT_TRUE(board.writes().empty());
    return std::nullopt;
  }
  return board.contents();
}

TEST(KeptClipboard, WhatARunKilledDuringAPasteOwnedComesBackAtTheNextStart) {
  const std::string doc = "<p>Hi <b>there</b></p>";
  pasteboard::Image picture{3, 2, {}};
  for (int i = 0; i < 3 * 2 * 4; ++i) picture.rgba.push_back(static_cast<std::uint8_t>(i * 11));
  const struct {
    const char* name;
    Contents copied;
    Contents back;
  } cases[] = {
      {"text", {.text = "copied earlier"}, {.text = "copied earlier"}},
      // A clipboard's text need not be valid UTF-8, and may hold NUL.
      {"bytes", {.text = std::string("a\xff\xfe\0b\n", 6)}, {.text = std::string("a\xff\xfe\0b\n", 6)}},
      {"an empty string", {.text = ""}, {.text = ""}},
      {"html with its text", {.text = "Hi!", .html = doc}, {.text = "Hi!", .html = doc}},
      {"html without visible text", {.html = "<br>"}, {.html = "<br>"}},
      {"files", {.text = "/a b\n/c", .files = {"/a b", "/c"}}, {.files = {"/a b", "/c"}}},
      {"a picture", {.image = picture}, {.image = picture}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::TempDir dir;
    const auto file = dir / "runtime" / "kept-clipboard";
    ASSERT_NO_FATAL_FAILURE(killed_during_a_paste(file, c.copied));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(next_start(file), pasteboard::as_transient(c.back));
    // Owned by this run now: killed again before anything else is copied,
    // it is back once more.
    EXPECT_EQ(next_start(file), pasteboard::as_transient(c.back));
  }
}

TEST(KeptClipboard, NothingComesBackOverAnotherCopyForAPasswordOrFromADamagedFile) {
  const Contents password{.text = "hunter2", .extra = pasteboard::ExtraTarget{
                                                 std::string(pasteboard::kPasswordHintTarget), "secret"}};
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& file)> before;
  } cases[] = {
      {"the user had nothing on the clipboard", [](const auto& file) { killed_during_a_paste(file, {}); }},
      {"a password", [&](const auto& file) { killed_during_a_paste(file, password); }},
      {"copied over after the paste",
       [](const auto& file) {
         paste_over(file, {.text = "copied earlier"}, [](auto& board, Clipboard& clipboard) {
           board.copy_from_elsewhere({.text = "copied since"});
           clipboard.forget_kept();
         });
       }},
      {"ended cleanly after another program's copy",
       [](const auto& file) {
         paste_over(file, {.text = "copied earlier"}, [](auto& board, Clipboard& clipboard) {
           board.copy_from_elsewhere({.text = "copied since"});
           clipboard.let_go_of_kept();
         });
       }},
      // Started while another program owns the clipboard: that copy is the
      // newer one, and what was kept is dropped for good.
      {"started over another copy",
       [](const auto& file) {
         killed_during_a_paste(file, {.text = "copied earlier"});
         pasteboard::HeadlessPasteboard board;
         board.copy_from_elsewhere({.text = "copied since"});
         ProgramRun run(board, file);
         EXPECT_FALSE(run.clipboard.bring_back_kept());
         EXPECT_EQ(board.contents().text, "copied since");
       }},
      {"a file cut short",
       [](const auto& file) {
         killed_during_a_paste(file, {.text = "copied earlier"});
         std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3);
       }},
      {"a file of something else",
       [](const auto& file) {
         std::filesystem::create_directories(file.parent_path());
         std::ofstream(file) << "{\"kind\":\"text\",\"text\":\"x\"}";
       }},
      {"a picture whose size is not its pixels'",
       [](const auto& file) {
         std::filesystem::create_directories(file.parent_path());
         const auto bytes = encode_kept(content::Image{{2, 2, {1, 2, 3, 4}}});
         std::ofstream(file, std::ios::binary) << bytes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::TempDir dir;
    const auto file = dir / "kept-clipboard";
    ASSERT_NO_FATAL_FAILURE(c.before(file));
    EXPECT_EQ(next_start(file), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// A later snapshot of the program's own paste is no content of the user's;
// the user's content put back and taken again is what the file holds
// already (an expansion writes nothing more); a copy the user asked the
// program for is the clipboard's content from then on.
TEST(KeptClipboard, OnlyTheUsersOwnContentIsKeptAndOnlyWhenItChanges) {
  tvl_testing::TempDir dir;
  const auto file = dir / "kept-clipboard";
  pasteboard::HeadlessPasteboard board;
  board.copy_from_elsewhere({.text = "copied earlier"});
  ProgramRun run(board, file);
  run.clipboard.keep(run.clipboard.save_snapshot());
  ASSERT_TRUE(run.clipboard.set_text("the snippet"));
  run.clipboard.keep(run.clipboard.save_snapshot());
  EXPECT_EQ(next_start(file), pasteboard::as_transient({.text = "copied earlier"}));

  run.clipboard.restore_snapshot({.content = content::Text{"copied earlier"}});
  std::filesystem::remove(file);
  run.clipboard.keep(run.clipboard.save_snapshot());
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_TRUE(run.clipboard.copy_text("copied by the program"));
  EXPECT_EQ(next_start(file), pasteboard::as_transient({.text = "copied by the program"}));
}

}  // namespace
}  // namespace tavrel_lib::keyboard::clipboard
