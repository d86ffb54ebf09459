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
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.has_value()) << c.text << ": " << a.error().text();
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Hyper+A", "Ctrl+NoSuchKey", "F25", "A+B"}) {
    EXPECT_FALSE(parse_accelerator(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace shell
