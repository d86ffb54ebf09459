// A person who types through an on-screen keyboard that sends a character
// the keyboard layout lacks as xdotool does: it binds the character to a
// spare key for that one key and takes the binding away a few milliseconds
// later. Typed straight after an abbreviation in xfce4-terminal, while the
// snippet goes out, the accented letter still shows, after the snippet.
#include <chrono>
#include <string>
#include <string_view>

#include "tvl_testing/child_process.h"
#include "vte_typing_person.h"

namespace tvl_person {
namespace {

using namespace std::chrono_literals;

class ScreenKeyboardAccentsInATerminal : public VteTypingPersonTest {};

TEST_F(ScreenKeyboardAccentsInATerminal, AnAccentSentRightAfterASnippetShowsAfterIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_terminal());
  // A key every 40 ms, as the screen keyboard passes on a quick typist's.
  const auto screen_keyboard = [](std::string_view text) {
    tvl_testing::ChildProcess xdotool({"xdotool", "type", "--delay", "40", std::string(text)},
                                      tvl_testing::ChildProcess::Options{.env = {"LC_ALL=C.UTF-8"}});
    EXPECT_EQ(xdotool.wait_for(20s), 0) << "xdotool";
  };
  type_rounds(screen_keyboard, "screen-keyboard-accents-in-a-vte-terminal", " qs1\xC3\xA9 and qt2\xC3\xBC more",
              " " + std::string(kSigned) + "\xC3\xA9 and to:\tend\xC3\xBC more");
  stop();
}

}  // namespace
}  // namespace tvl_person
