#include "keyhook/key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "keyhook/keycodes.h"

namespace keyhook {
namespace {

Key key(const std::string& name) {
  const auto k = key_from_name(name);
  EXPECT_TRUE(k.has_value()) << name;
  return k.value_or(Key::Unknown);
}

Key nth_key(std::size_t i) {
  return static_cast<Key>(i);
}

std::optional<char> opt(char c) {
  return c == 0 ? std::nullopt : std::optional(c);
}

// The text forms are what logs print and what settings may hold, so every
// name and its place in the set matters.
TEST(KeySet, NamesKeysInDeclarationOrder) {
  const std::vector<std::string> expected = {"Alt",
                                             "AltGr",
                                             "Backspace",
                                             "CapsLock",
                                             "ControlLeft",
                                             "ControlRight",
                                             "Delete",
                                             "DownArrow",
                                             "End",
                                             "Escape",
                                             "F1",
                                             "F10",
                                             "F11",
                                             "F12",
                                             "F13",
                                             "F14",
                                             "F15",
                                             "F16",
                                             "F17",
                                             "F18",
                                             "F19",
                                             "F20",
                                             "F21",
                                             "F22",
                                             "F23",
                                             "F24",
                                             "F2",
                                             "F3",
                                             "F4",
                                             "F5",
                                             "F6",
                                             "F7",
                                             "F8",
                                             "F9",
                                             "Home",
                                             "LeftArrow",
                                             "MetaLeft",
                                             "MetaRight",
                                             "PageDown",
                                             "PageUp",
                                             "Return",
                                             "RightArrow",
                                             "ShiftLeft",
                                             "ShiftRight",
                                             "Space",
                                             "Tab",
                                             "UpArrow",
                                             "PrintScreen",
                                             "ScrollLock",
                                             "Pause",
                                             "NumLock",
                                             "BackQuote",
                                             "Num1",
                                             "Num2",
                                             "Num3",
                                             "Num4",
                                             "Num5",
                                             "Num6",
                                             "Num7",
                                             "Num8",
                                             "Num9",
                                             "Num0",
                                             "Minus",
                                             "Equal",
                                             "KeyQ",
                                             "KeyW",
                                             "KeyE",
                                             "KeyR",
                                             "KeyT",
                                             "KeyY",
                                             "KeyU",
                                             "KeyI",
                                             "KeyO",
                                             "KeyP",
                                             "LeftBracket",
                                             "RightBracket",
                                             "KeyA",
                                             "KeyS",
                                             "KeyD",
                                             "KeyF",
                                             "KeyG",
                                             "KeyH",
                                             "KeyJ",
                                             "KeyK",
                                             "KeyL",
                                             "SemiColon",
                                             "Quote",
                                             "BackSlash",
                                             "IntlBackslash",
                                             "IntlRo",
                                             "IntlYen",
                                             "KanaMode",
                                             "KeyZ",
                                             "KeyX",
                                             "KeyC",
                                             "KeyV",
                                             "KeyB",
                                             "KeyN",
                                             "KeyM",
                                             "Comma",
                                             "Dot",
                                             "Slash",
                                             "Insert",
                                             "KpReturn",
                                             "KpMinus",
                                             "KpPlus",
                                             "KpMultiply",
                                             "KpDivide",
                                             "KpDecimal",
                                             "KpEqual",
                                             "KpComma",
                                             "Kp0",
                                             "Kp1",
                                             "Kp2",
                                             "Kp3",
                                             "Kp4",
                                             "Kp5",
                                             "Kp6",
                                             "Kp7",
                                             "Kp8",
                                             "Kp9",
                                             "VolumeUp",
                                             "VolumeDown",
                                             "VolumeMute",
                                             "Lang1",
                                             "Lang2",
                                             "Lang3",
                                             "Lang4",
                                             "Lang5",
                                             "Function",
                                             "Apps",
                                             "Cancel",
                                             "Clear",
                                             "Kana",
                                             "Hangul",
                                             "Junja",
                                             "Final",
                                             "Hanja",
                                             "Hanji",
                                             "Print",
                                             "Select",
                                             "Execute",
                                             "Help",
                                             "Sleep",
                                             "Separator"};
  ASSERT_EQ(expected.size() + 2, kKeyCount);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(key_name(nth_key(i)), expected[i]);
    EXPECT_EQ(key_from_name(expected[i]), nth_key(i)) << expected[i];
  }
  EXPECT_EQ(key_name(Key::Separator), "Separator");
  EXPECT_EQ(static_cast<std::size_t>(Key::RawKey), kKeyCount - 1);
}

TEST(KeySet, ValuedKeysPrintTheirNumber) {
  EXPECT_EQ(key_name(HookKey::unknown(52)), "Unknown(52)");
  EXPECT_EQ(key_name(HookKey::raw(RawKeyKind::LinuxXorgKeycode, 38)),
            "RawKey(LinuxXorgKeycode(38))");
  EXPECT_EQ(key_name(HookKey::raw(RawKeyKind::MacVirtualKeycode, 36)),
            "RawKey(MacVirtualKeycode(36))");
  EXPECT_NE(HookKey::unknown(52), HookKey::unknown(53));
  EXPECT_NE(HookKey::raw(RawKeyKind::ScanCode, 5), HookKey::raw(RawKeyKind::WinVirtualKeycode, 5));
  // Names that need a number, and names in the wrong case, name no key.
  EXPECT_EQ(key_from_name("Unknown"), std::nullopt);
  EXPECT_EQ(key_from_name("RawKey"), std::nullopt);
  EXPECT_EQ(key_from_name("keya"), std::nullopt);
  EXPECT_EQ(key_from_name(""), std::nullopt);
}

struct CharRow {
  std::string key;
  char plain;
  char shifted;
  std::string label;
};

// The United States characters and the labels of every key that has one;
// every other key of the set must have neither.
TEST(KeySet, CharactersAndLabels) {
  std::vector<CharRow> rows;
  for (char c = 'a'; c <= 'z'; ++c) {
    const char upper = static_cast<char>(c - 'a' + 'A');
    rows.push_back({std::string("Key") + upper, c, upper, std::string(1, c)});
  }
  const std::string shifted_digits = ")!@#$%^&*(";
  for (int d = 0; d <= 9; ++d) {
    const char digit = static_cast<char>('0' + d);
    rows.push_back({"Num" + std::to_string(d), digit, shifted_digits[d], std::string(1, digit)});
    rows.push_back({"Kp" + std::to_string(d), digit, digit, std::string(1, digit)});
  }
  const std::vector<CharRow> punctuation = {
      {"Minus", '-', '_', "-"},       {"Equal", '=', '+', "="},
      {"LeftBracket", '[', '{', "["}, {"RightBracket", ']', '}', "]"},
      {"BackSlash", '\\', '|', "\\"}, {"SemiColon", ';', ':', ";"},
      {"Quote", '\'', '"', "'"},      {"Comma", ',', '<', ","},
      {"Dot", '.', '>', "."},         {"Slash", '/', '?', "/"},
      {"BackQuote", '`', '~', "`"},   {"KpMinus", '-', '-', "−"},
      {"KpPlus", '+', '+', "+"},      {"KpMultiply", '*', '*', "×"},
      {"KpDivide", '/', '/', "÷"},
  };
  rows.insert(rows.end(), punctuation.begin(), punctuation.end());
  const std::vector<std::pair<std::string, std::string>> labels_only = {
      {"Alt", "Alt"},           {"AltGr", "AltGr"},
      {"ControlLeft", "^"},     {"ControlRight", "^"},
      {"MetaLeft", "⌘"},        {"MetaRight", "⌘"},
      {"ShiftLeft", "⇧"},       {"ShiftRight", "⇧"},
      {"CapsLock", "⇬"},        {"Backspace", "⌫"},
      {"Delete", "⌦"},          {"Escape", "⎋"},
      {"Return", "⏎"},          {"KpReturn", "⏎"},
      {"Space", "␣"},           {"Tab", "↹"},
      {"UpArrow", "↑"},         {"DownArrow", "↓"},
      {"LeftArrow", "←"},       {"RightArrow", "→"},
      {"Home", "Home"},         {"End", "End"},
      {"PageUp", "PgUp"},       {"PageDown", "PgDn"},
      {"PrintScreen", "PrtSc"}, {"ScrollLock", "ScrollLock"},
      {"Pause", "⎉"},           {"NumLock", "NumLock"},
      {"Insert", "ins"},        {"Function", "Fn"},
  };
  for (const auto& [name, label] : labels_only) rows.push_back({name, 0, 0, label});
  for (int f = 1; f <= 12; ++f) {
    rows.push_back({"F" + std::to_string(f), 0, 0, "F" + std::to_string(f)});
  }

  std::set<Key> covered;
  for (const CharRow& row : rows) {
    SCOPED_TRACE(row.key);
    const Key k = key(row.key);
    covered.insert(k);
    EXPECT_EQ(key_char(k, false), opt(row.plain));
    EXPECT_EQ(key_char(k, true), opt(row.shifted));
    EXPECT_EQ(key_label(k), std::optional<std::string_view>(row.label));
  }
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    if (covered.contains(nth_key(i))) continue;
    SCOPED_TRACE(key_name(nth_key(i)));
    EXPECT_EQ(key_char(nth_key(i), false), std::nullopt);
    EXPECT_EQ(key_char(nth_key(i), true), std::nullopt);
    EXPECT_EQ(key_label(nth_key(i)), std::nullopt);
  }
  // F13 and above, the international keys and the valued keys have none.
  EXPECT_FALSE(covered.contains(Key::F13));
  EXPECT_FALSE(covered.contains(Key::IntlBackslash));
  EXPECT_EQ(key_label(HookKey::unknown(38)), std::nullopt);
}

// Positions are what the X back end maps key codes by: each named key must
// come back from its own name, no two keys may share one, and exactly the
// keys that no X keyboard has go without.
TEST(XkbKeyNames, EveryPositionMapsBackToItsKey) {
  const std::set<Key> without_position = {Key::Function, Key::Lang5,    Key::Cancel, Key::Clear,
                                          Key::Kana,     Key::Hangul,   Key::Junja,  Key::Final,
                                          Key::Hanja,    Key::Hanji,    Key::Print,  Key::Select,
                                          Key::Execute,  Key::Separator};
  std::set<std::string_view> names;
  for (std::size_t i = 0; i + 2 < kKeyCount; ++i) {
    const Key k = nth_key(i);
    SCOPED_TRACE(key_name(k));
    const auto name = keycodes::xkb::name_from_key(k);
    EXPECT_EQ(name.has_value(), !without_position.contains(k));
    if (!name) continue;
    EXPECT_TRUE(names.insert(*name).second) << "shared name " << *name;
    EXPECT_EQ(keycodes::xkb::key_from_name(*name), k);
  }
  EXPECT_EQ(keycodes::xkb::name_from_key(HookKey::unknown(38)), std::nullopt);
  EXPECT_EQ(keycodes::xkb::name_from_key(HookKey::raw(RawKeyKind::LinuxXorgKeycode, 38)),
            std::nullopt);
}

TEST(XkbKeyNames, UnitedStatesPositions) {
  const std::vector<std::pair<std::string_view, Key>> cases = {
      {"AC01", Key::KeyA},
      {"AD01", Key::KeyQ},
      {"AB01", Key::KeyZ},
      {"AE01", Key::Num1},
      {"AE10", Key::Num0},
      {"TLDE", Key::BackQuote},
      {"LFSH", Key::ShiftLeft},
      {"RALT", Key::AltGr},
      {"LWIN", Key::MetaLeft},
      {"RTRN", Key::Return},
      {"KPEN", Key::KpReturn},
      {"FK01", Key::F1},
      {"FK24", Key::F24},
      {"LSGT", Key::IntlBackslash},
      {"COMP", Key::Apps},
      // aliases some keyboard descriptions use
      {"AC12", Key::BackSlash},
      {"MENU", Key::Apps},
      {"LMTA", Key::MetaLeft},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(keycodes::xkb::key_from_name(name), expected) << name;
  }
  EXPECT_EQ(keycodes::xkb::key_from_name("LVL3"), std::nullopt);
  EXPECT_EQ(keycodes::xkb::key_from_name("ac01"), std::nullopt);
  EXPECT_EQ(keycodes::xkb::name_from_key(Key::BackSlash), "BKSL");
}

}  // namespace
}  // namespace keyhook
