// Expansion settings: trigger keys and matching, case and word rules, tab
// stops, the fill-in window and snippet suggestions.

#include "config_commands_internal.h"
#include "shell/app.h"
#include "desktop/desktop.h"
#include "tavrel_lib/keyboard/expansion_switch.h"
#include "tavrel_lib/keyboard/paste_key.h"

namespace tavrel_lib::commands::config {

void bind_expansion_commands(Dispatcher& d, const Services& services) {
  // The trigger list is built from these two: the expansion service builds
  // it again once they are stored.
  bind_followed_setting(d, services, "set_trigger_keys", "keys", &Config::trigger_keys);
  bind_followed_setting(d, services, "set_enable_need_trigger_key", "enable", &Config::enable_need_trigger_key);

  // Switched as the tray and the hot key switch it, and announced the same.
  must(bind_command(
      d, "set_enable_shortcut", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, bool enable) -> Done {
        if (auto now = keyboard::switch_text_expansion(*app, *db, enable); !now) {
          return std::unexpected(std::move(now.error()));
        }
        return {};
      },
      AppHandle{}, kSettings, Arg<bool>{"enable"}));
  bind_plain_setting(d, "set_keep_trigger_key", "enable", &Config::keep_trigger_key);
  bind_plain_setting(d, "set_trigger_match_type", "matchType", &Config::trigger_match_type);
  bind_plain_setting(d, "set_adaptive_case", "enable", &Config::adaptive_case);
  bind_plain_setting(d, "set_word_boundary", "enable", &Config::word_boundary);
  bind_plain_setting(d, "set_tabstop_jump_enabled", "enabled", &Config::tabstop_jump_enabled);
  bind_plain_setting(d, "set_tabstop_jump_keys", "keys", &Config::tabstop_jump_keys);
  bind_plain_setting(d, "set_fillin_window_position", "position", &Config::fillin_window_position);
  bind_plain_setting(d, "set_fillin_stay_open_on_blur", "enable", &Config::fillin_stay_open_on_blur);

  // The key each named application pastes with now: the settings' choice
  // for it, else the one its kind pastes with (what the settings page
  // offers as the choice before the user makes one). The choices
  // themselves are stored through `set_config`.
  must(bind_command(
      d, "get_paste_keys", CommandKind::Sync,
      [](const SettingsState& db, std::vector<std::string> apps)
          -> std::expected<std::vector<std::string>, std::string> {
        auto config = db->get_config();
        if (!config) return std::unexpected(config.error().text());
        std::vector<std::string> keys;
        keys.reserve(apps.size());
        for (auto& app : apps) {
          const desktop::Application named{.name = app, .id = app};
          keys.emplace_back(keyboard::paste_with_name(keyboard::paste_key_for(named, config->paste_keys)));
        }
        return keys;
      },
      kSettings, Arg<std::vector<std::string>>{"apps"}));

  // The expansion service switches the engine; switched off, it drops the
  // suggestions and tells the pages, which then drop those they show.
  bind_followed_setting(d, services, "set_enable_suggested_snippets", "enable", &Config::enable_suggested_snippets);
}

}  // namespace tavrel_lib::commands::config
