// The user's clipboard handed over to the desktop's clipboard manager
// (xfsettingsd's, on the test's session bus), so that killing the program
// does not take it along: on X11 a clipboard's content lives in the
// program that owns it, and after a paste the program owns the user's
// content it put back.
#include <gtest/gtest.h>

// clang-format off
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/clipboard_manager.h"
#include "support/program_fixture.h"
// clang-format on
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "pasteboard/pasteboard.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

[[maybe_unused]] testing::Environment* const kManagerBus =
    testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

using tvl_x11_test::ClipboardManager;

// What xclip reads of CLIPBOARD as text; "(none)" when nobody offers it.
std::string clipboard_text(const std::filesystem::path& dir) {
  const auto out = dir / "xclip.out";
  std::filesystem::remove(out);
  tvl_testing::ChildProcess reader({"xclip", "-o", "-selection", "clipboard"}, {.env = {}, .output_file = out.string()});
  if (reader.wait_for(10s) != 0) return "(none)";
  return read_file(out);
}

// Our content handed over is what the clipboard offers once we are gone,
// every form of it; nothing else is handed over: another program's
// content, a write replaced since, a content that replaced a paste while
// a late read of that paste may still come, or anything without a manager.
TEST(ClipboardManagerX11, OurContentIsHandedOverWithEveryFormAndNothingElseIs) {
  tvl_testing::TempDir dir;
  const pasteboard::Contents users{.text = "the line they copied", .html = "<b>the line they copied</b>",
                                   .files = {"/tmp/a b.txt"}};
  // No manager runs yet.
  auto early = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  const auto written = early->write(users);
  ASSERT_TRUE(written);
  EXPECT_FALSE(early->hands_over());
  EXPECT_FALSE(early->hand_to_manager(*written));
  EXPECT_EQ(early->change_count(), *written);
  ClipboardManager manager(dir.path());
  ASSERT_TRUE(manager.started()) << read_file(dir / "manager.out");
  // One that starts later is seen.
  EXPECT_TRUE(eventually([&] { return early->hands_over(); }, 5s));
  early.reset();
  {
    auto board = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
    const auto first = board->write(pasteboard::Contents{.text = "first"});
    const auto second = board->write(users);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(board->hands_over());
    // A write replaced since is not the one on the clipboard.
    EXPECT_FALSE(board->hand_to_manager(*first));
    EXPECT_EQ(board->change_count(), *second);
    // Put back over a paste: the paste's late reads come to us for a
    // second yet.
    const auto back = board->write_over_paste(users);
    ASSERT_TRUE(back);
    EXPECT_FALSE(board->hand_to_manager(*back));
    EXPECT_EQ(board->change_count(), *back);
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(board->hand_to_manager(*back));
    EXPECT_TRUE(ClipboardManager::holds_clipboard());
    EXPECT_NE(board->change_count(), *back);
    // The manager's content now, not ours: nothing to hand over.
    EXPECT_FALSE(board->hand_to_manager(*back));
  }
  // Our connection is gone, as with a killed program.
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  const auto read = reader->read(pasteboard::kText | pasteboard::kHtml | pasteboard::kFiles);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, users.text);
  EXPECT_EQ(read->html, users.html);
  EXPECT_EQ(read->files, users.files);
}

// A person copies a line, types an abbreviation and goes on; the program
// is killed a little later (the session's end, a crash). The line they
// copied is still on the clipboard.
class ClipboardAfterAKillX11 : public testing::Test {
 protected:
  static constexpr std::string_view kCopied = "rm -r notes";

  // The program started on the one snippet "sig"; the person's copy, held
  // by another program (xclip) until a paste takes the clipboard; the
  // abbreviation typed into a text window until `snippet` shows there.
  void expand(const std::string& snippet) {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    {
      auto store = tvl_x11_test::open_snippet_store_with(dir_ / "data" / "com.tavrel" / "db", {{"sig", snippet}});
      ASSERT_TRUE(store);
      ASSERT_TRUE(store->flush());
    }
    program_.emplace(std::vector<std::string>{TAVREL_BINARY},
                     tvl_testing::ChildProcess::Options{.env = tvl_x11_test::program_env(dir_.path()),
                                                        .output_file = output_.string()});
    ASSERT_TRUE(eventually([&] { return read_file(output_).find("[Listener] About to call keyhook::listen") !=
                                        std::string::npos; }, 60s))
        << read_file(output_);
    std::ofstream(dir_ / "copied") << kCopied;
    copy_.emplace(std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i",
                                           (dir_ / "copied").string()},
                  tvl_testing::ChildProcess::Options{.env = {}, .output_file = (dir_ / "copy.out").string()});
    ASSERT_TRUE(eventually([&] { return clipboard_text(dir_.path()) == kCopied; }, 10s));

    window_.emplace(TEXT_WINDOW_BINARY, dir_.path());
    ASSERT_TRUE(window_->wait_focused()) << window_->output();
    tvl_x11_test::Keyboard keyboard;
    keyboard.type(" sig", 67ms);
    ASSERT_TRUE(eventually([&] { return window_->text() == " " + snippet; }, 20s))
        << window_->text() << "\n" << read_file(output_);
  }
  void kill() {
    program_->signal(SIGKILL);
    (void)program_->wait_for(30s);
  }

  tvl_testing::TempDir dir_;
  const std::filesystem::path output_ = dir_ / "program.out";
  std::optional<tvl_testing::ChildProcess> program_;
  std::optional<tvl_testing::ChildProcess> copy_;
  std::optional<tvl_x11_test::TextWindow> window_;
};

// The snippet goes through the clipboard (it is past the length typed key
// by key): the program handed the line to the clipboard manager after it
// put it back.
TEST_F(ClipboardAfterAKillX11, TheLineCopiedBeforeAnExpansionOutlivesTheProgramsKill) {
  ClipboardManager manager(dir_.path());
  ASSERT_TRUE(manager.started()) << read_file(dir_ / "manager.out");
  ASSERT_NO_FATAL_FAILURE(expand(std::string(tvl_x11_test::kSignature) + " from the front desk"));
  // The line comes back, and goes over to the manager a moment later.
  ASSERT_TRUE(eventually([&] { return clipboard_text(dir_.path()) == kCopied; }, 10s)) << read_file(output_);
  EXPECT_TRUE(eventually([] { return ClipboardManager::holds_clipboard(); }, 10s)) << read_file(output_);
  kill();
  EXPECT_EQ(clipboard_text(dir_.path()), kCopied);
}

// No clipboard manager runs, and the program is killed the moment the
// snippet shows: a short one, typed key by key, never took the clipboard
// from the program the person copied in.
TEST_F(ClipboardAfterAKillX11, TheLineCopiedBeforeAShortSnippetOutlivesTheProgramsKillWithoutAManager) {
  ASSERT_NO_FATAL_FAILURE(expand(tvl_x11_test::kSignature));
  kill();
  EXPECT_EQ(clipboard_text(dir_.path()), kCopied) << read_file(output_);
  EXPECT_NE(read_file(output_).find("[Input] type_keys: 17 keys"), std::string::npos) << read_file(output_);
  EXPECT_EQ(read_file(output_).find("[Input/Linux] Sending Ctrl+V"), std::string::npos) << read_file(output_);
}

}  // namespace
