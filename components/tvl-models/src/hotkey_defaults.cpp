#include "tvl_models/hotkey_defaults.h"

#include "tvl_models/config.h"

namespace tvl_models {

const std::array<HotkeyDefault, 8>& moved_hotkey_defaults() {
  static constexpr std::array<HotkeyDefault, 8> kMoved{{
      {&Config::toggle_main_window_hotkey, "⌘+⇧+H", "⌃+⌥+H"},
      {&Config::toggle_app_hotkey, "⌘+⇧+B", "⌃+⌥+B"},
      {&Config::toggle_search_hotkey, "⌘+⇧+F", "⌃+⌥+F"},
      {&Config::create_from_clipboard_hotkey, "⌘+⇧+V", "⌃+⌥+V"},
      {&Config::create_snippet_hotkey, "⌘+⇧+J", "⌃+⌥+J"},
      {&Config::edit_last_expanded_hotkey, "⌘+⇧+D", "⌃+⌥+D"},
      {&Config::reexpand_last_hotkey, "⌘+⇧+Y", "⌃+⌥+Y"},
      {&Config::toggle_clipboard_hotkey, "⌘+⇧+C", "⌃+⌥+C"},
  }};
  return kMoved;
}

bool migrate_hotkey_defaults(Config& config) {
  bool changed = false;
  for (const auto& moved : moved_hotkey_defaults()) {
    std::string& stored = config.*moved.field;
    if (stored != moved.older) continue;
    stored = moved.current;
    changed = true;
  }
  return changed;
}

}  // namespace tvl_models
