// A person opens a window and types on at once, as people do: two
// signatures into a program the expander has never pasted into. The second
// comes as promptly as the first, and both are exact, in each of three
// windows started one after another.
#include <chrono>
#include <iostream>

#include "typing_person.h"

namespace tvl_person {
namespace {

class TypingIntoANewWindow : public TypingPersonTest {};

TEST_F(TypingIntoANewWindow, TheSecondSignatureComesAtOnceAndExact) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_signature());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto editor = text_window();
    ASSERT_TRUE(editor->wait_focused()) << editor->output();
    type("hi ;sig ;sig");
    const auto typed = std::chrono::steady_clock::now();
    const bool both = tvl_x11_test::eventually(
        [&] { return editor->text() == "hi Best regards Best regards"; }, 10s);
    const auto shown_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    ASSERT_TRUE(both) << "window: " << editor->text() << "\n" << output();
    std::cout << "window " << round << ": both signatures " << shown_after.count() << " ms after the typing\n";
    // Held until a second after the first paste, it came 0.62 s after the
    // typing.
    EXPECT_LT(shown_after.count(), 400) << "the second signature waited";
    type(" ok");
    EXPECT_EQ(settled(*editor), "hi Best regards Best regards ok");
  }
  // Pasted, as the settings choose for these windows, both each time.
  EXPECT_EQ(times_said("[Input/Linux] Sending Ctrl+V"), 6u) << output();
  stop();
}

}  // namespace
}  // namespace tvl_person
