// A person types the abbreviation of a snippet of two shell lines into
// xfce4-terminal, which asks before it pastes a text of several lines, and
// types on at their pace before they see the question. None of those keys
// answers it (a space would press its focused button and paste into the
// shell); they read the question, answer it, and the words they typed on
// show in the terminal, after the snippet on yes, alone on no. The line
// they had copied is on their clipboard again.
#include "vte_typing_person.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pasteboard/pasteboard.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingOnPastATerminalQuestion : public VteTypingPersonTest {
 protected:
  // A round: the key that answers the question, and what the terminal
  // shows then.
  struct Round {
    const char* name;
    KeySym answer;
    std::string shown;
  };
  // The terminal that asks, in front, and the person's own copy on the
  // clipboard (call it inside ASSERT_NO_FATAL_FAILURE).
  void start_asking() {
    ASSERT_NO_FATAL_FAILURE(start_with_terminal(true));
    clipboard_ = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  }
  void copy() { ASSERT_TRUE(clipboard_->write({.text = copied})); }
  const std::string copied = "rm -r notes";

  // The terminal's question, once it is in front (0 when none came).
  ::Window question_in_front() {
    ::Window question = 0;
    const bool came = eventually([&] {
      question = tvl_x11_test::active_window(display());
      return question != 0 && question != shell() &&
             tvl_x11_test::window_pid(display(), question) == terminal().pid();
    }, 20s);
    return came ? question : 0;
  }
  // A new line for the next round: Control+U, as a person clears it.
  void clear_line() {
    keys().press(XK_Control_L);
    keys().tap(XK_u);
    keys().release(XK_Control_L);
    ASSERT_TRUE(eventually([&] { return terminal().text().empty(); }, 20s)) << terminal().text();
  }

 private:
  std::unique_ptr<pasteboard::Pasteboard> clipboard_;
};

TEST_F(TypingOnPastATerminalQuestion, WordsTypedOnWaitForTheAnswerAndShowAfterIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_asking());
  const Round rounds[] = {{"no", XK_Escape, "  and more"}, {"yes", XK_Return, " echo one\necho two and more"}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(copy());
    // As a person looks before typing: the terminal has the keys.
    ASSERT_EQ(tvl_x11_test::active_window(display()), shell());
    // A word of its own: clearing the line (Control+U, a shortcut) leaves
    // the program's word as it was.
    type(" qm1 and more");
    const ::Window question = question_in_front();
    ASSERT_NE(question, 0u) << "no question came; the terminal shows " << terminal().text() << "\n" << output();
    // They read it: nothing typed before has answered it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(tvl_x11_test::active_window(display()), question) << "answered by a key typed on";
    EXPECT_EQ(terminal().text(), " ") << "pasted before the answer";
    screenshot(question, std::string("terminal-question-typed-on-") + r.name);
    keys().tap(r.answer);
    ASSERT_TRUE(eventually([&] { return tvl_x11_test::active_window(display()) == shell(); }, 20s))
        << "the question stayed";
    EXPECT_TRUE(eventually([&] { return terminal().text() == r.shown; }, 20s)) << terminal().text();
    EXPECT_TRUE(eventually([&] { return clipboard_text() == copied; }, 20s)) << clipboard_text();
    screenshot(shell(), std::string("terminal-question-answered-") + r.name);
    ASSERT_NO_FATAL_FAILURE(clear_line());
  }
  stop();
}

// They answer the question and, as soon as the terminal is back in front,
// type on at once, another abbreviation first: it expands as anywhere, on
// yes and on no.
TEST_F(TypingOnPastATerminalQuestion, AnAbbreviationTypedRightAfterTheAnswerExpands) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_asking());
  const Round rounds[] = {{"no", XK_Escape, "  " + std::string(kSigned) + " ok"},
                          {"yes", XK_Return, " echo one\necho two " + std::string(kSigned) + " ok"}};
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(copy());
    ASSERT_EQ(tvl_x11_test::active_window(display()), shell());
    type(" qm1");
    ASSERT_NE(question_in_front(), 0u) << "no question came; the terminal shows " << terminal().text() << "\n"
                                       << output();
    std::this_thread::sleep_for(1s);
    keys().tap(r.answer);
    ASSERT_TRUE(eventually([&] { return tvl_x11_test::active_window(display()) == shell(); }, 20s))
        << "the question stayed";
    type(" qs1 ok");
    EXPECT_TRUE(eventually([&] { return terminal().text() == r.shown; }, 20s)) << terminal().text() << "\n"
                                                                                << output();
    EXPECT_TRUE(eventually([&] { return clipboard_text() == copied; }, 20s)) << clipboard_text();
    screenshot(shell(), std::string("terminal-question-then-a-snippet-") + r.name);
    ASSERT_NO_FATAL_FAILURE(clear_line());
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
