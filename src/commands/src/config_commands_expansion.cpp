// Expansion settings: trigger keys and matching, case and word rules, tab
// stops, the fill-in window and snippet suggestions.

#include "config_commands_internal.h"
#include "shell/app.h"
#include "desktop/desktop.h"
#include "tavrel_lib/keyboard/expansion_switch.h"
#include "tavrel_lib/keyboard/paste_key.h"

namespace tavrel_lib::commands::config {
namespace {

// Settings that decide which abbreviations expand: the trigger list is
// built from them, so it is built again once they are stored.
template <class T>
void bind_trigger_setting(Dispatcher& d, std::string_view command, std::string_view key,
                          T Config::*field) {
  must(bind_command(
      d, command, CommandKind::Sync,
      [field](const std::shared_ptr<Database>& db, T value) -> Done {
        if (auto done = write_setting(*db, [&](Config& c) { c.*field = std::move(value); }); !done) {
          return done;
        }
        if (auto rebuilt = db->reset_triggers(); !rebuilt) return std::unexpected(rebuilt.error().text());
        return {};
      },
      kDb, Arg<T>{key}));
}

}  // namespace

void bind_expansion_commands(Dispatcher& d, const Effects& effects) {
  bind_trigger_setting(d, "set_trigger_keys", "keys", &Config::trigger_keys);
  bind_trigger_setting(d, "set_enable_need_trigger_key", "enable", &Config::enable_need_trigger_key);

  // Switched as the tray and the hot key switch it, and announced the same.
  must(bind_command(
      d, "set_enable_shortcut", CommandKind::Sync,
      [](shell::App* app, const std::shared_ptr<Database>& db, bool enable) -> Done {
        if (auto now = keyboard::switch_text_expansion(*app, *db, enable); !now) {
          return std::unexpected(std::move(now.error()));
        }
        return {};
      },
      AppHandle{}, kDb, Arg<bool>{"enable"}));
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
      [](const std::shared_ptr<Database>& db, std::vector<std::string> apps)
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
      kDb, Arg<std::vector<std::string>>{"apps"}));

  // The engine is switched before the write, so that it already follows the
  // page even when the write fails; the pages then drop the suggestions
  // they show.
  must(bind_command(
      d, "set_enable_suggested_snippets", CommandKind::Sync,
      [effects](shell::App* app, const std::shared_ptr<Database>& db, bool enable) -> Done {
        bool switched = false;
        auto done = write_setting(*db, [&](Config& c) {
          effects->set_suggestions_enabled(enable);
          if (!enable) effects->clear_pending_suggestions();
          switched = true;
          c.enable_suggested_snippets = enable;
        });
        // Sent outside the settings lock: back-end listeners of the event
        // may read the settings.
        if (switched && !enable) app->emit("suggested-snippets:cleared", "null");
        return done;
      },
      AppHandle{}, kDb, Arg<bool>{"enable"}));
}

}  // namespace tavrel_lib::commands::config
