#include "tavrel_lib/hotkey/key_names.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <utility>

namespace tavrel_lib::hotkey {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Full case mappings of the whole text (ß becomes SS), independent of the
// user's locale: the same stored text must give the same shortcut anywhere.
std::string upper(std::string_view text) {
  auto u = from_utf8(text);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string lower(icu::UnicodeString text) {
  text.toLower(icu::Locale::getRoot());
  return to_utf8(text);
}

icu::UnicodeString trim_white_space(std::string_view text) {
  const auto u = from_utf8(text);
  std::int32_t begin = 0;
  std::int32_t end = u.length();
  while (begin < end && u_isUWhiteSpace(u.char32At(begin))) begin += U16_LENGTH(u.char32At(begin));
  while (end > begin && u_isUWhiteSpace(u.char32At(end - 1))) end -= U16_LENGTH(u.char32At(end - 1));
  return icu::UnicodeString(u, begin, end - begin);
}

constexpr auto kShortcutNames = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"\u2318", "Command"},     {"cmd", "Command"},          {"command", "Command"},
    {"meta", "Command"},       {"\u2303", "Control"},       {"ctrl", "Control"},
    {"control", "Control"},    {"\u2325", "Alt"},           {"alt", "Alt"},
    {"option", "Alt"},         {"\u21E7", "Shift"},         {"shift", "Shift"},
    {"\u21EA", "CapsLock"},    {"capslock", "CapsLock"},    {"esc", "Escape"},
    {"escape", "Escape"},      {"enter", "Enter"},          {"return", "Enter"},
    {"tab", "Tab"},            {"space", "Space"},          {"spacebar", "Space"},
    {"backspace", "Backspace"}, {",", "Comma"},             {"comma", "Comma"},
    {".", "Period"},           {"period", "Period"},        {"/", "Slash"},
    {"slash", "Slash"},        {"\\", "Backslash"},         {"backslash", "Backslash"},
    {";", "Semicolon"},        {"semicolon", "Semicolon"},  {"'", "Quote"},
    {"quote", "Quote"},        {"`", "Backquote"},          {"backquote", "Backquote"},
    {"-", "Minus"},            {"minus", "Minus"},          {"=", "Equal"},
    {"equal", "Equal"},        {"[", "BracketLeft"},        {"bracketleft", "BracketLeft"},
    {"]", "BracketRight"},     {"bracketright", "BracketRight"},
    {"num_0", "Numpad0"},      {"num_1", "Numpad1"},        {"num_2", "Numpad2"},
    {"num_3", "Numpad3"},      {"num_4", "Numpad4"},        {"num_5", "Numpad5"},
    {"num_6", "Numpad6"},      {"num_7", "Numpad7"},        {"num_8", "Numpad8"},
    {"num_9", "Numpad9"},      {"num_add", "NumpadAdd"},    {"num_subtract", "NumpadSubtract"},
    {"num_multiply", "NumpadMultiply"}, {"num_divide", "NumpadDivide"},
    {"num_decimal", "NumpadDecimal"}, {"num_enter", "NumpadEnter"},
});

}  // namespace

std::string shortcut_key_name(std::string_view token) {
  const std::string key = lower(trim_white_space(token));
  for (const auto& [form, name] : kShortcutNames) {
    if (form == key) return std::string(name);
  }
  return upper(token);
}

std::string parse_hotkey(std::string_view stored) {
  if (stored.empty()) return {};
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = stored.find('+', start);
    out += shortcut_key_name(stored.substr(start, plus == std::string_view::npos ? std::string_view::npos
                                                                                 : plus - start));
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

}  // namespace tavrel_lib::hotkey
