// General and appearance settings: theme, language, colours and style
// sheet, window and sound switches, analytics, the daily goal.

#include <optional>

#include "config_commands_internal.h"

namespace tavrel_lib::commands::config {
namespace {

constexpr std::size_t kMaxColorBytes = 16;

std::string stored_theme(const std::string& theme) {
  return theme == "dark" || theme == "light" || theme == "system" ? theme : "system";
}

// "#RGB" or "#RRGGBB", lower-cased; none for a blank text (the default
// colour); otherwise the text saying what is wrong.
std::expected<std::optional<std::string>, std::string> stored_primary_color(std::string_view text) {
  const std::string_view color = trim(text);
  if (color.empty()) return std::nullopt;
  if (color.size() > kMaxColorBytes) return std::unexpected("Primary color value is too long");
  if (color.front() != '#') return std::unexpected("Primary color must be a hex value starting with #");
  if (color.size() != 4 && color.size() != 7) return std::unexpected("Primary color must be #RGB or #RRGGBB");
  std::string lowered = "#";
  for (const char c : color.substr(1)) {
    if (c >= 'A' && c <= 'F') {
      lowered += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      lowered += c;
    } else {
      return std::unexpected("Primary color must contain only hexadecimal digits");
    }
  }
  return lowered;
}

}  // namespace

void bind_general_commands(Dispatcher& d, const Effects& effects) {
  // The theme is the user's choice for every window: the open ones restyle
  // themselves on the announcement, which only a change makes.
  must(bind_command(
      d, "set_theme", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, const std::string& theme) -> Done {
        const std::string wanted = stored_theme(theme);
        bool changed = false;
        if (auto done = write_setting(*db, [&](Config& c) {
              changed = c.theme != wanted;
              c.theme = wanted;
            });
            !done) {
          return done;
        }
        if (changed) emit_config_changed(*app, "theme", "theme");
        return {};
      },
      AppHandle{}, kSettings, Arg<std::string>{"theme"}));

  // The tray menu speaks the stored language, so it is built again.
  must(bind_command(
      d, "set_language", CommandKind::Sync,
      [effects](shell::App*, const SettingsState& db, std::string language) -> Done {
        if (auto done = write_setting(*db, [&](Config& c) { c.language = std::move(language); }); !done) {
          return done;
        }
        return effects->refresh_tray_menu();
      },
      AppHandle{}, kSettings, Arg<std::string>{"language"}));

  // Open windows restyle themselves on the announcement.
  must(bind_command(
      d, "set_custom_css", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, std::string css) -> Done {
        if (auto done = write_setting(*db, [&](Config& c) {
              c.custom_css = is_blank(css) ? std::nullopt : std::optional(std::move(css));
            });
            !done) {
          return done;
        }
        emit_config_changed(*app, "theme", "customCss");
        return {};
      },
      AppHandle{}, kSettings, Arg<std::string>{"css"}));

  must(bind_command(
      d, "set_primary_color", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, const std::string& color) -> Done {
        auto changed = change_config(*db, [&](Config& c) -> Done {
          auto stored = stored_primary_color(color);
          if (!stored) return std::unexpected(std::move(stored.error()));
          c.primary_color = std::move(*stored);
          return {};
        });
        if (!changed) return std::unexpected(std::move(changed.error()));
        emit_config_changed(*app, "theme", "primaryColor");
        return {};
      },
      AppHandle{}, kSettings, Arg<std::string>{"color"}));

  bind_plain_setting(d, "set_minimize", "minimize", &Config::minimize);
  bind_plain_setting(d, "set_enable_sound", "enable", &Config::enable_sound);
  bind_plain_setting(d, "set_analytics_enabled", "enabled", &Config::analytics_enabled);
  bind_plain_setting(d, "set_daily_goal", "goal", &Config::daily_goal);
}

}  // namespace tavrel_lib::commands::config
