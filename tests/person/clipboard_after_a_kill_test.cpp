// A person copies a line, types an abbreviation and goes on; later the
// program is killed (a crash, the session's end). The desktop runs a
// clipboard manager: the line they copied is still theirs to paste, with
// no start of the program in between.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/person.h"
#include "support/snippet_store.h"
#include "support/clipboard_manager.h"

namespace tvl_person {
namespace {

class ClipboardAfterAKill : public PersonTest {};

TEST_F(ClipboardAfterAKill, TheLineCopiedBeforeASnippetIsPastedAfterTheProgramWasKilled) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_x11_test::ClipboardManager manager(dir().path());
  ASSERT_TRUE(manager.started()) << tvl_testing::read_file(dir() / "manager.out");
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{"qs1", "Best regards, Ann"}}));
  start();

  const std::string copied = "a line of their own";
  auto notes = text_window(copied);
  ASSERT_TRUE(notes->wait_focused()) << notes->output();
  chord({XK_Control_L}, XK_a);
  chord({XK_Control_L}, XK_c);
  keys().tap(XK_End);
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return clipboard_text() == copied; }, 10s)) << clipboard_text();
  type(" qs1 and more");
  const std::string typed = copied + " Best regards, Ann and more";
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return notes->text() == typed; }, 30s))
      << notes->text() << "\n" << output();
  // The person reads what they wrote for a moment; then the program is
  // killed, never reaching its close.
  std::this_thread::sleep_for(2s);
  program().signal(SIGKILL);
  ASSERT_TRUE(program().wait_for(30s).has_value());

  chord({XK_Control_L}, XK_v);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return notes->text() == typed + copied; }, 20s))
      << notes->text() << "\n" << output();
  screenshot(tvl_x11_test::find_window(display(), "text window", notes->pid()), "pasted-after-the-kill");
}

}  // namespace
}  // namespace tvl_person
