#include <gtest/gtest.h>

#include "shell/global_shortcuts.h"

namespace shell {
namespace {

TEST(Accelerator, NamesSymbolsAndKeys) {
  using A = Accelerator;
  struct Case {
    const char* text;
    std::uint8_t mods;
    const char* key;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Space", A::kControl | A::kShift, "space"},
      {"Alt+F1", A::kAlt, "F1"},
      {"Super+KeyK", A::kSuper, "k"},
      {"ctrl+alt+Digit3", A::kControl | A::kAlt, "3"},
      {"\u2318\u21E7+V", A::kControl | A::kShift, "v"},
      {"\u2325+Space", A::kAlt, "space"},
      {"Ctrl++", A::kControl, "plus"},
      {"Ctrl+,", A::kControl, "comma"},
      {"Escape", 0, "Escape"},
      {"NumpadEnter", 0, "KP_Enter"},
      // The spelled key names that stored hot keys are turned into.
      {"Command+Shift+Semicolon", A::kControl | A::kShift, "semicolon"},
      {"Control+Quote", A::kControl, "apostrophe"},
      {"Alt+Backquote", A::kAlt, "grave"},
      {"Command+BracketLeft", A::kControl, "bracketleft"},
      {"Command+Numpad7", A::kControl, "KP_7"},
      {"Shift+NumpadAdd", A::kShift, "KP_Add"},
      {"Command+NUMPADDECIMAL", A::kControl, "KP_Decimal"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().text();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Hyper+A", "Ctrl+NoSuchKey", "F25", "A+B", "Command+Numpad10", "CapsLock+A"}) {
    EXPECT_FALSE(parse_accelerator(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace shell
