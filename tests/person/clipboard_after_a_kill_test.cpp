// A person copies a line, types an abbreviation and goes on; later the
// program is killed (a crash, the session's end). The line they copied is
// still theirs to paste, with no start of the program in between: where
// the desktop runs a clipboard manager, a snippet pasted through the
// clipboard hands it over; where none runs, a short one typed key by key
// never took the clipboard from the window they copied in.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/person.h"
#include "support/snippet_store.h"
#include "support/clipboard_manager.h"

namespace tvl_person {
namespace {

class ClipboardAfterAKill : public PersonTest {
 protected:
  static constexpr const char* kCopied = "a line of their own";

  // The program started on the one snippet "qs1"; the person copies a line
  // of their own in a window, and types the abbreviation after it and on,
  // until the window shows the snippet: that window.
  std::unique_ptr<tvl_x11_test::TextWindow> copy_a_line_and_expand(const std::string& snippet) {
    EXPECT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{"qs1", snippet}}));
    start();
    auto notes = text_window(kCopied);
    EXPECT_TRUE(notes->wait_focused()) << notes->output();
    chord({XK_Control_L}, XK_a);
    chord({XK_Control_L}, XK_c);
    keys().tap(XK_End);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == kCopied; }, 10s)) << clipboard_text();
    type(" qs1 and more");
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return notes->text() == typed(snippet); }, 30s))
        << notes->text() << "\n" << output();
    return notes;
  }
  static std::string typed(const std::string& snippet) { return std::string(kCopied) + " " + snippet + " and more"; }

  // The program killed, never reaching its close; then the person pastes.
  void kill_and_paste(tvl_x11_test::TextWindow& notes, const std::string& snippet, const std::string& shot) {
    program().signal(SIGKILL);
    ASSERT_TRUE(program().wait_for(30s).has_value());
    chord({XK_Control_L}, XK_v);
    EXPECT_TRUE(tvl_x11_test::eventually([&] { return notes.text() == typed(snippet) + kCopied; }, 20s))
        << notes.text() << "\n" << output();
    screenshot(tvl_x11_test::find_window(display(), "text window", notes.pid()), shot);
  }
};

TEST_F(ClipboardAfterAKill, TheLineCopiedBeforeASnippetIsPastedAfterTheProgramWasKilled) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_x11_test::ClipboardManager manager(dir().path());
  ASSERT_TRUE(manager.started()) << tvl_testing::read_file(dir() / "manager.out");
  // Past the length typed key by key: it goes through the clipboard.
  const std::string snippet = "Best regards, Ann from the front desk";
  auto notes = copy_a_line_and_expand(snippet);
  if (HasFailure()) return;
  // The person reads what they wrote for a moment.
  std::this_thread::sleep_for(2s);
  kill_and_paste(*notes, snippet, "pasted-after-the-kill");
}

TEST_F(ClipboardAfterAKill, WithoutAClipboardManagerTheLineCopiedBeforeAShortSnippetIsStillPasted) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const std::string snippet = "Best regards, Ann";
  auto notes = copy_a_line_and_expand(snippet);
  if (HasFailure()) return;
  // Killed at once, while a paste's restore would still be on its way.
  kill_and_paste(*notes, snippet, "pasted-after-a-kill-without-a-manager");
}

}  // namespace
}  // namespace tvl_person
