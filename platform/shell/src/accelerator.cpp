#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "shell/global_shortcuts.h"
#include "orvane_utils/text.h"

namespace shell {
namespace {

using orvane_utils::text::ascii_lower;

// Modifier names as written in settings and by pages. "Cmd" keys mean the
// key users reach for shortcuts on this desktop: Control.
std::optional<std::uint8_t> modifier_named(std::string_view part) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> kNames{{
      {"cmdorctrl", Accelerator::kControl},
      {"commandorcontrol", Accelerator::kControl},
      {"cmd", Accelerator::kControl},
      {"command", Accelerator::kControl},
      {"ctrl", Accelerator::kControl},
      {"control", Accelerator::kControl},
      {"shift", Accelerator::kShift},
      {"alt", Accelerator::kAlt},
      {"option", Accelerator::kAlt},
      {"altgr", Accelerator::kAlt},
      {"super", Accelerator::kSuper},
      {"meta", Accelerator::kSuper},
      {"win", Accelerator::kSuper},
      {"windows", Accelerator::kSuper},
  }};
  const auto name = ascii_lower(part);
  for (const auto& [n, m] : kNames) {
    if (n == name) return m;
  }
  return std::nullopt;
}

// A run of the symbols ⌘ ⌃ ⌥ ⇧ (each three bytes in UTF-8).
std::optional<std::uint8_t> modifier_symbols(std::string_view part) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 4> kSymbols{{
      {"\u2318", Accelerator::kControl},
      {"\u2303", Accelerator::kControl},
      {"\u2325", Accelerator::kAlt},
      {"\u21E7", Accelerator::kShift},
  }};
  std::uint8_t mods = 0;
  while (!part.empty()) {
    bool found = false;
    for (const auto& [symbol, m] : kSymbols) {
      if (part.starts_with(symbol)) {
        mods |= m;
        part.remove_prefix(symbol.size());
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return mods;
}

std::optional<std::string> key_named(std::string_view part) {
  static constexpr auto kKeys = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"space", "space"},        {"enter", "Return"},          {"return", "Return"},
      {"tab", "Tab"},            {"escape", "Escape"},         {"esc", "Escape"},
      {"backspace", "BackSpace"}, {"delete", "Delete"},        {"insert", "Insert"},
      {"up", "Up"},              {"down", "Down"},             {"left", "Left"},
      {"right", "Right"},        {"arrowup", "Up"},            {"arrowdown", "Down"},
      {"arrowleft", "Left"},     {"arrowright", "Right"},      {"home", "Home"},
      {"end", "End"},            {"pageup", "Prior"},          {"pagedown", "Next"},
      {",", "comma"},            {"comma", "comma"},           {".", "period"},
      {"period", "period"},      {"/", "slash"},               {";", "semicolon"},
      {"'", "apostrophe"},       {"[", "bracketleft"},         {"]", "bracketright"},
      {"\\", "backslash"},       {"-", "minus"},               {"=", "equal"},
      {"`", "grave"},            {"plus", "plus"},             {"+", "plus"},
      {"numpadenter", "KP_Enter"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"},
      {"apostrophe", "apostrophe"}, {"backquote", "grave"},     {"grave", "grave"},
      {"slash", "slash"},        {"backslash", "backslash"},   {"minus", "minus"},
      {"equal", "equal"},        {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"},
      {"numpad0", "KP_0"},       {"numpad1", "KP_1"},          {"numpad2", "KP_2"},
      {"numpad3", "KP_3"},       {"numpad4", "KP_4"},          {"numpad5", "KP_5"},
      {"numpad6", "KP_6"},       {"numpad7", "KP_7"},          {"numpad8", "KP_8"},
      {"numpad9", "KP_9"},       {"numpadadd", "KP_Add"},      {"numpadsubtract", "KP_Subtract"},
      {"numpadmultiply", "KP_Multiply"}, {"numpaddivide", "KP_Divide"}, {"numpaddecimal", "KP_Decimal"},
  });
  const auto name = ascii_lower(part);
  for (const auto& [n, k] : kKeys) {
    if (n == name) return std::string(k);
  }
  if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return name;
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3]))) {
    return name.substr(3);
  }
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5]))) {
    return name.substr(5);
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Accelerator, ShellError> parse_accelerator(std::string_view text) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(ShellError{ShellError::Kind::Unsupported,
                                      "accelerator \"" + std::string(text) + "\" (" + std::string(what) + ")"});
  };
  Accelerator acc;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('+', start);
    // "Ctrl++" names the plus key.
    if (end == start && start + 1 == text.size()) end = std::string_view::npos;
    const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const bool last = end == std::string_view::npos;
    if (part.empty()) return fail("empty part");
    if (auto m = modifier_named(part)) {
      acc.modifiers |= *m;
    } else if (auto s = modifier_symbols(part)) {
      acc.modifiers |= *s;
    } else if (!last) {
      return fail(part);
    } else if (auto key = key_named(part)) {
      acc.key = *key;
    } else {
      return fail(part);
    }
    if (last) break;
    start = end + 1;
  }
  if (acc.key.empty()) return fail("no key");
  return acc;
}

}  // namespace shell
