// A person who types through an on-screen keyboard (or from another
// computer, through a remote desktop) in xfce4-terminal, at their pace and
// never pausing after an abbreviation: those keys come through the XTEST
// keyboard every program's synthetic keys share. The terminal takes a key
// at once and a paste only once it has read it, twice; each word sent
// after a snippet shows after it, and so does the Tab a snippet presses
// after its first part, as with the display's own keys.
#include <chrono>

#include "vte_typing_person.h"

namespace tvl_person {
namespace {

using namespace std::chrono_literals;

class ScreenKeyboardInATerminal : public VteTypingPersonTest {};

TEST_F(ScreenKeyboardInATerminal, WordsSentAfterEachSnippetShowAfterIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_terminal());
  tvl_x11_test::Keyboard screen_keyboard(tvl_x11_test::Keyboard::Source::SharedXTest);
  // A key every 40 ms, as a remote desktop passes on a quick typist's.
  type_rounds([&](std::string_view text) { screen_keyboard.type(text, 40ms); }, "screen-keyboard-in-a-vte-terminal");
  stop();
}

}  // namespace
}  // namespace tvl_person
