// Which outputs are typed key by key and which are pasted.
#include <gtest/gtest.h>

#include <string>

#include "keyboard_test_support.h"
#include "typed_output.h"

namespace tavrel_lib::keyboard::executor {
namespace {

using keyhook::Key;
using keyhook::KeyStroke;

// A keyboard whose Y and Z change places, as on a German one.
std::string swapped_yz(const KeyStroke& stroke) {
  if (stroke.key == keyhook::HookKey(Key::KeyY)) return stroke.shift ? "Z" : "z";
  if (stroke.key == keyhook::HookKey(Key::KeyZ)) return stroke.shift ? "Y" : "y";
  return test::us_keyboard(stroke);
}

// Caps Lock on: a letter without Shift types its capital.
std::string caps_locked(const KeyStroke& stroke) {
  std::string text = test::us_keyboard(stroke);
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

TEST(TypedOutput, ShortPlainTextOnTheKeyboardIsTypedAndAllElsePasted) {
  using Keyboard = std::string (*)(const KeyStroke&);
  struct Case {
    std::string what;
    std::string text;
    bool one_plain_text = true;
    bool chosen = false;
    Keyboard keyboard = test::us_keyboard;
    bool typed = false;
  };
  const std::string limit(kTypedSnippetLimit, 'x');
  const Case cases[] = {
      {.what = "a word", .text = "Best regards", .typed = true},
      {.what = "shifted punctuation", .text = "Hi! (x@y.z) \"ok\" ~_~", .typed = true},
      {.what = "the limit exactly", .text = limit, .typed = true},
      {.what = "nothing at all", .text = "", .typed = true},
      {.what = "one past the limit", .text = limit + "x"},
      {.what = "a line end runs a terminal's command", .text = "ls -l\n"},
      {.what = "a line end alone", .text = "a\rb"},
      {.what = "a tab moves the focus", .text = "a\tb"},
      {.what = "another control character", .text = std::string("a\x1b" "b")},
      {.what = "delete", .text = "a\x7f"},
      {.what = "a character without a key", .text = "caf\xC3\xA9"},
      {.what = "rich, or keys between parts", .text = "hello", .one_plain_text = false},
      {.what = "a paste key chosen for the application", .text = "hello", .chosen = true},
      {.what = "a letter elsewhere on this keyboard", .text = "lazy", .keyboard = swapped_yz},
      {.what = "letters away from that one", .text = "hello", .keyboard = swapped_yz, .typed = true},
      {.what = "Caps Lock on", .text = "hello", .keyboard = caps_locked},
      {.what = "Caps Lock on, no letters", .text = "1-2 3", .keyboard = caps_locked, .typed = true},
      {.what = "a keyboard that cannot be asked", .text = "hello", .keyboard = nullptr},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const KeyboardTexts keyboard = [&](std::span<const KeyStroke> strokes) -> std::optional<std::vector<std::string>> {
      ++asked;
      if (c.keyboard == nullptr) return std::nullopt;
      std::vector<std::string> texts;
      for (const auto& stroke : strokes) texts.push_back(c.keyboard(stroke));
      return texts;
    };
    const auto strokes =
        typed_strokes({.text = c.text, .one_plain_text = c.one_plain_text, .paste_key_chosen = c.chosen}, keyboard);
    EXPECT_EQ(strokes.has_value(), c.typed) << c.what;
    EXPECT_LE(asked, 1) << c.what;
    if (!strokes) continue;
    ASSERT_EQ(strokes->size(), c.text.size()) << c.what;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      EXPECT_EQ(c.keyboard((*strokes)[i]), c.text.substr(i, 1)) << c.what << " at " << i;
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::keyboard::executor
