// A person who types through an on-screen keyboard or a remote desktop:
// those keys come to the display through the XTEST keyboard every program's
// synthetic keys share. Typing on without a pause, a key typed while a
// snippet is written waits and follows it, as the display's own keys do:
// none is lost, none lands beside the snippet, none meets the program's
// Control (a shortcut, a select-all that the next key wipes), and the
// abbreviations still expand, before and after the program starts again.
#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "typing_person.h"

namespace tvl_person {
namespace {

class TypingOnAScreenKeyboard : public TypingPersonTest {
 protected:
  // The letters of `text`, in no order: what is left of what was typed
  // when keys may land out of place.
  static std::string letters(std::string text) {
    std::ranges::sort(text);
    return text;
  }

  // Whether `shown` is `typed` with every abbreviation but at most
  // `unmatched` replaced by the snippet, keys in any order; how many
  // expanded goes to `expanded`.
  static bool every_key_kept(const std::string& shown, const std::string& typed, int count, int unmatched,
                             int& expanded) {
    std::string base = typed;
    for (std::size_t at = base.find(";sig"); at != std::string::npos; at = base.find(";sig", at)) base.erase(at, 4);
    for (int k = count; k >= count - unmatched; --k) {
      std::string text = base;
      for (int i = 0; i < k; ++i) text += "Best regards";
      for (int i = k; i < count; ++i) text += ";sig";
      if (letters(text) == letters(shown)) {
        expanded = k;
        return true;
      }
    }
    return false;
  }

  // Types the words through the shared keyboard as fast as a remote
  // desktop passes on a quick typist's keys, and waits for the window to
  // settle.
  std::string type_on(tvl_x11_test::Keyboard& screen_keyboard, tvl_x11_test::TextWindow& editor,
                      const std::string& typed) {
    screen_keyboard.type(typed, 25ms);
    return settled(editor);
  }
};

TEST_F(TypingOnAScreenKeyboard, EveryKeyIsKeptAndNoneBecomesAShortcutBeforeAndAfterARestart) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_signature());
  tvl_x11_test::Keyboard screen_keyboard(tvl_x11_test::Keyboard::Source::SharedXTest);

  constexpr int kWords = 12;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // Started again, the program shows its window first; the person goes
      // back to the editor after that.
      restart();
      ASSERT_NE(window("Tavrel"), 0u) << output();
    }
    auto editor = text_window();
    ASSERT_TRUE(editor->wait_focused()) << editor->output();
    const auto [typed, exact] = signed_words(kWords, [&](int i) { return fmt::format("a vase {} {} ", round, i); });
    const std::string shown = type_on(screen_keyboard, *editor, typed);
    int expanded = 0;
    EXPECT_TRUE(every_key_kept(shown, typed, kWords, 1, expanded))
        << "typed:  " << typed << "\nwindow: " << shown << "\n" << output();
    EXPECT_GE(expanded, kWords - 1) << shown;
    EXPECT_EQ(shown, exact) << "keys out of place beside a snippet\n" << output();
    std::cout << fmt::format("round {}: {} of {} expanded, {}\n", round, expanded, kWords,
                             shown == exact ? "every key in place" : "keys beside a snippet");
    screenshot(tvl_x11_test::find_window(display(), "text window", editor->pid()),
               fmt::format("typed-through-the-shared-keyboard-{}", round));
  }
  stop();
}

}  // namespace
}  // namespace tvl_person
