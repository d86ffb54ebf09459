#include "tavrel_lib/hotkey/key_names.h"

#include <array>
#include <utility>

#include "orvane_utils/text.h"

namespace tavrel_lib::hotkey {
namespace {

// Full case mappings of the whole text (ß becomes SS), independent of the
// user's locale: the same stored text must give the same shortcut anywhere.
using orvane_utils::text::to_lower_lossy;
using orvane_utils::text::to_upper_lossy;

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
  const std::string key = to_lower_lossy(orvane_utils::text::trim(token));
  for (const auto& [form, name] : kShortcutNames) {
    if (form == key) return std::string(name);
  }
  return to_upper_lossy(token);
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
