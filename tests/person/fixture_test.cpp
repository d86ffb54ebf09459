// What the person scenarios stand on: the hot keys as the program writes
// them turned into the keys a person presses, and the program started in an
// empty home, its main window read through the display and its page, and
// started again.
#include "support/person.h"

namespace tvl_person {
namespace {

TEST(PersonChord, TheProgramsHotKeyNotationBecomesTheKeysPressed) {
  struct Case {
    const char* notation;
    std::vector<KeySym> held;
    KeySym key;
  };
  const Case cases[] = {
      {"⌘+⇧+B", {XK_Control_L, XK_Shift_L}, XK_b},
      {"Ctrl+Alt+C", {XK_Control_L, XK_Alt_L}, XK_c},
      {"⌥+Space", {XK_Alt_L}, XK_space},
      {"Super+F1", {XK_Super_L}, XK_F1},
      {"⌘+,", {XK_Control_L}, XK_comma},
  };
  for (const auto& c : cases) {
    const auto chord = chord_of(c.notation);
    ASSERT_TRUE(chord) << c.notation;
    EXPECT_EQ(chord->held, c.held) << c.notation;
    EXPECT_EQ(chord->key, c.key) << c.notation;
  }
  for (const char* bad : {"", "⌘+", "Hyper+B", "⌘+NoSuchKey"}) EXPECT_FALSE(chord_of(bad)) << bad;
}

class PersonFixture : public PersonTest {};

TEST_F(PersonFixture, TheProgramStartsInAnEmptyHomeShowsItsMainPageAndStartsAgain) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window main = window("Tavrel");
  ASSERT_NE(main, 0u) << output();
  ASSERT_TRUE(page_holds("main", "document.body.innerText.length > 0")) << output();
  screenshot(main, "first-start");
  restart();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  // As at the first start: the window can be up a while before its page has
  // drawn any text on a loaded machine.
  EXPECT_TRUE(page_holds("main", "document.body.innerText.length > 0")) << output();
  stop();
  EXPECT_NE(open_store(), nullptr);
}

}  // namespace
}  // namespace tvl_person
