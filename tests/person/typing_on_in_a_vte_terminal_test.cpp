// A person types on through their snippets in xfce4-terminal at their
// pace, never pausing after an abbreviation. The terminal reads a paste a
// second time once its first read is answered and takes the text in only
// then, while a key typed meanwhile goes to the shell at once. Each word
// they typed after a snippet shows after it, and so does the Tab that a
// snippet presses after its first part.
#include "support/person.h"
#include "support/snippet_store.h"
#include "support/vte_terminal.h"

#include <chrono>
#include <string>

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingOnInAVteTerminal : public PersonTest {
 protected:
  // The window the keys go to, as the window manager says.
  ::Window front() { return tvl_x11_test::active_window(display()); }
};

TEST_F(TypingOnInAVteTerminal, WordsTypedOnAfterEachSnippetShowAfterIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(
      store_dir(), {{"qs1", "Best regards, Ann"}, {"qt2", "to:%clavier&key=tab%end"}}));
  start();
  tvl_x11_test::VteTerminal terminal(dir() / "terminal", false);
  const ::Window shell = terminal.wait_in_front(display());
  ASSERT_NE(shell, 0u) << terminal.output();
  ASSERT_TRUE(focus(shell));

  std::string shown;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // As a person looks before typing: the terminal still has the keys.
    ASSERT_EQ(front(), shell);
    type(" qs1 and qt2 more");
    shown += " Best regards, Ann and to:\tend more";
    EXPECT_TRUE(eventually([&] { return terminal.text() == shown; }, 20s))
        << "shows: " << terminal.text() << "\n" << output();
    shown = terminal.text();
  }
  screenshot(shell, "vte-terminal-typed-on");
  stop();
}

}  // namespace
}  // namespace tvl_person
