// A person makes a snippet of two shell lines in the main window and types
// its abbreviation into xfce4-terminal, which, as it comes, asks before it
// pastes a text of several lines and once told yes pastes what the
// clipboard holds then. Whether they say no at once or yes after reading
// the question a while, the terminal shows the snippet once or nothing,
// never the line they had copied (in a shell it might run), and that line
// is on their clipboard again afterwards.
#include "support/person.h"
#include "support/vte_terminal.h"

#include <chrono>
#include <string>
#include <thread>

#include "pasteboard/pasteboard.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingInAVteTerminal : public PersonTest {
 protected:
  // The window the keys go to, as the window manager says.
  ::Window front() { return tvl_x11_test::active_window(display()); }
};

TEST_F(TypingInAVteTerminal, ASnippetOfSeveralLinesLandsOnceTheQuestionIsAnsweredAndTheCopiedLineComesBack) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main)) << output();
  // The snippet typed into the editor line by line, Return between them.
  ASSERT_TRUE(new_group_and_snippet(main, "shell", "two commands")) << page_text("main");
  for (int i = 0; i < 3; ++i) keys().tap(XK_Tab);
  type("qm1", 40ms);
  for (int i = 0; i < 8; ++i) keys().tap(XK_Tab);
  type("echo one", 40ms);
  keys().tap(XK_Return);
  type("echo two", 40ms);
  keys().tap(XK_Tab);
  const std::string lines = "echo one\necho two";
  ASSERT_TRUE(eventually([&] { return stored_content("qm1") == lines; }, 20s)) << stored_content("qm1");
  screenshot(main, "vte-terminal-snippet");

  // A line of their own on the clipboard, one they would not run here.
  const std::string copied = "rm -r notes";
  auto clipboard = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  ASSERT_TRUE(clipboard->write({.text = copied}));

  tvl_x11_test::VteTerminal terminal(dir() / "terminal", true);
  const ::Window shell = terminal.wait_in_front(display());
  ASSERT_NE(shell, 0u) << terminal.output();
  ASSERT_TRUE(focus(shell));

  const struct {
    const char* name;
    KeySym answer;
    std::chrono::milliseconds read_for;  // before the answer
    bool kept;                           // a picture of the question kept
    std::string shown;
  } answers[] = {{"no", XK_Escape, 500ms, false, ""}, {"yes", XK_Return, 2500ms, true, lines}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    type("qm1");
    ::Window question = 0;
    ASSERT_TRUE(eventually([&] {
      question = front();
      return question != 0 && question != shell && tvl_x11_test::window_pid(display(), question) == terminal.pid();
    }, 20s)) << "no question came\n" << output();
    std::this_thread::sleep_for(a.read_for);
    if (a.kept) screenshot(question, "vte-terminal-question");
    EXPECT_EQ(terminal.text(), "") << "pasted before the answer";
    keys().tap(a.answer);
    ASSERT_TRUE(eventually([&] { return front() == shell; }, 20s)) << "the question stayed";
    EXPECT_TRUE(eventually([&] { return terminal.text() == a.shown; }, 20s)) << terminal.text();
    EXPECT_TRUE(eventually([&] { return clipboard_text() == copied; }, 20s)) << clipboard_text();
    // Once: nothing more comes a while later.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(terminal.text(), a.shown);
    screenshot(shell, std::string("vte-terminal-answered-") + a.name);
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
