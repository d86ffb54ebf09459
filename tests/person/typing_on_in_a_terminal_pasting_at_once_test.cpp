// A person types the abbreviation of a snippet of two shell lines into a
// terminal that pastes what it reads at once and asks nothing about a
// paste of several lines (the tests' text window, which the desktop takes
// for a terminal), and types on at their pace. Each time the words they
// typed on show after the lines; from the second time on, as they type
// them, not a second and a half later.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/person.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingOnInATerminalPastingAtOnce : public PersonTest {};

TEST_F(TypingOnInATerminalPastingAtOnce, WordsTypedOnAfterLinesShowAsTheyAreTyped) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  const std::string lines = "echo one\necho two";
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{"qm1", lines}}));
  start();
  tvl_x11_test::TextWindow terminal(TEXT_WINDOW_BINARY, dir().path(), {"", "--terminal"});
  ASSERT_TRUE(terminal.wait_focused(60s)) << terminal.output();
  const ::Window shown_in = tvl_x11_test::find_window(display(), "text window", terminal.pid());
  std::string want;
  std::vector<std::chrono::milliseconds> shown_after;  // from the last key, after the first time
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    type(" qm1 and more");
    const auto typed = std::chrono::steady_clock::now();
    want += " " + lines + " and more";
    ASSERT_TRUE(eventually([&] { return terminal.text() == want; }, 20s)) << terminal.text() << "\n"
                                                                          << output();
    if (round > 0) {
      shown_after.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - typed));
    }
  }
  screenshot(shown_in, "terminal-pasting-at-once-typed-on");
  std::ranges::sort(shown_after);
  // Held for the question that never comes, they showed 1.1 s after the
  // last key each time.
  EXPECT_LT(shown_after[shown_after.size() / 2], 600ms) << "median";
  stop();
}

}  // namespace
}  // namespace tvl_person
