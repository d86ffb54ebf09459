#include "tavrel_lib/hotkey/key_names.h"

#include <array>
#include <utility>

#include "orvane_utils/log.h"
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

// The menu's modifiers match in any case, as the shortcut names do.
constexpr auto kAcceleratorModifiers = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"\u2318", "CmdOrCtrl"}, {"cmd", "CmdOrCtrl"}, {"command", "CmdOrCtrl"}, {"meta", "CmdOrCtrl"},
    {"\u2303", "Ctrl"},      {"ctrl", "Ctrl"},     {"control", "Ctrl"},
    {"\u2325", "Alt"},       {"alt", "Alt"},       {"option", "Alt"},
    {"\u21E7", "Shift"},     {"shift", "Shift"},
});

// The menu's keys match exactly as written.
constexpr auto kAcceleratorKeys = std::to_array<std::pair<std::string_view, std::string_view>>({
    {",", "Comma"},       {".", "Period"},    {"/", "Slash"},           {"\\", "Backslash"},
    {";", "Semicolon"},   {"'", "Quote"},     {"`", "Backquote"},       {"-", "Minus"},
    {"=", "Equal"},       {"[", "BracketLeft"}, {"]", "BracketRight"},
    {"num_0", "Numpad0"}, {"num_1", "Numpad1"}, {"num_2", "Numpad2"},     {"num_3", "Numpad3"},
    {"num_4", "Numpad4"}, {"num_5", "Numpad5"}, {"num_6", "Numpad6"},     {"num_7", "Numpad7"},
    {"num_8", "Numpad8"}, {"num_9", "Numpad9"}, {"num_add", "NumpadAdd"}, {"num_subtract", "NumpadSubtract"},
    {"num_multiply", "NumpadMultiply"}, {"num_divide", "NumpadDivide"},
    {"num_decimal", "NumpadDecimal"},   {"num_enter", "NumpadEnter"},
});

// Every piece of `stored` between "+" signs, empty ones included, mapped by
// `name` and joined by "+" in their order.
template <typename Name>
std::string map_tokens(std::string_view stored, Name name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = stored.find('+', start);
    out += name(stored.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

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
  return map_tokens(stored, shortcut_key_name);
}

}  // namespace tavrel_lib::hotkey

namespace tavrel_lib::hotkey::menu {

std::string accelerator_key_name(std::string_view token) {
  const std::string_view trimmed = orvane_utils::text::trim(token);
  const std::string lower = hotkey::to_lower_lossy(trimmed);
  for (const auto& [form, name] : hotkey::kAcceleratorModifiers) {
    if (form == lower) return std::string(name);
  }
  for (const auto& [form, name] : hotkey::kAcceleratorKeys) {
    if (form == trimmed) return std::string(name);
  }
  return std::string(trimmed);
}

std::optional<std::string> convert_hotkey_to_menu_accelerator(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  std::string out = hotkey::map_tokens(stored, accelerator_key_name);
  orvane_utils::log::info("tavrel_lib::tray::menu", "convert_hotkey: {} -> {}", stored, out);
  return out;
}

}  // namespace tavrel_lib::hotkey::menu
