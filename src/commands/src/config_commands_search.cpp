// Search window and inline search settings.

#include <algorithm>
#include <cmath>

#include "config_commands_internal.h"
#include "shell/app.h"

namespace tavrel_lib::commands::config {
namespace {

constexpr std::size_t kMaxPinnedKeys = 200;
constexpr std::size_t kMaxWelcomeBytes = 200;
constexpr std::size_t kWelcomeCharacters = 200;
constexpr double kMaxCaretBound = 10000;
constexpr double kDefaultCaretWidth = 1200;
constexpr double kDefaultCaretHeight = 400;

// A size the window can take: within [low, high], the fallback for a value
// that is no number.
double held_within(double value, double low, double high, double fallback) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, low, high);
}

// A bound the inline search panel keeps to at the caret: above zero and at
// most 10000, the default for anything else.
double caret_bound(double value, double fallback) {
  if (!std::isfinite(value) || value <= 0) return fallback;
  return std::min(value, kMaxCaretBound);
}

std::string inline_search_position(const std::string& position) {
  return position == "mouse" ? "mouse" : "caret";
}

// A search-window setting, announced to the open windows once stored.
template <class Fn>
Done change_search_window(shell::App& app, Settings& db, std::string_view key, Fn&& change) {
  if (auto done = write_setting(db, std::forward<Fn>(change)); !done) return done;
  emit_config_changed(app, "searchWindow", key);
  return {};
}

}  // namespace

void bind_search_commands(Dispatcher& d, const Effects& effects, const Services& services) {
  must(bind_command(
      d, "set_search_welcome_text", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, const std::string& text) {
        std::string_view welcome = trim(text);
        if (welcome.size() > kMaxWelcomeBytes) welcome = first_characters(welcome, kWelcomeCharacters);
        return change_search_window(*app, *db, "searchWelcomeText",
                                    [&](Config& c) { c.search_welcome_text = std::string(welcome); });
      },
      AppHandle{}, kSettings, Arg<std::string>{"text"}));

  must(bind_command(
      d, "set_search_window_default_width", CommandKind::Sync,
      [effects](shell::App* app, const SettingsState& db, double width) -> Done {
        const double stored = held_within(width, 560, 1200, 720);
        if (auto done = write_setting(*db, [&](Config& c) { c.search_window_default_width = stored; }); !done) {
          return done;
        }
        effects->apply_search_window_width(stored);
        emit_config_changed(*app, "searchWindow", "searchWindowDefaultWidth");
        return {};
      },
      AppHandle{}, kSettings, Arg<double>{"width"}));

  must(bind_command(
      d, "set_search_plugin_default_height", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, double height) {
        const double stored = held_within(height, 240, 900, 600);
        return change_search_window(*app, *db, "searchPluginDefaultHeight",
                                    [&](Config& c) { c.search_plugin_default_height = stored; });
      },
      AppHandle{}, kSettings, Arg<double>{"height"}));

  must(bind_command(
      d, "set_search_pinned_keys", CommandKind::Sync,
      [](shell::App* app, const SettingsState& db, std::vector<std::string> keys) -> Done {
        if (keys.size() > kMaxPinnedKeys) return std::unexpected("Pinned list exceeds maximum 200 items");
        return change_search_window(*app, *db, "searchPinnedKeys",
                                    [&](Config& c) { c.search_pinned_keys = std::move(keys); });
      },
      AppHandle{}, kSettings, Arg<std::vector<std::string>>{"keys"}));

  // The keyboard listener keeps its own copy of the inline-search settings,
  // which the expansion service tells the values as stored.
  bind_followed_setting(d, services, "set_enable_inline_search", "enable", &Config::enable_inline_search);
  bind_followed_setting(d, services, "set_inline_search_prefix", "prefix", &Config::inline_search_prefix);
  bind_followed_setting(d, services, "set_inline_search_position", "position", &Config::inline_search_position,
                        inline_search_position);

  must(bind_command(
      d, "set_inline_search_caret_bounds", CommandKind::Sync,
      [services](const SettingsState& db, double max_width, double max_height) {
        return store_and_follow(*db, *services, [&](Config& c) {
          c.inline_search_caret_max_width = caret_bound(max_width, kDefaultCaretWidth);
          c.inline_search_caret_max_height = caret_bound(max_height, kDefaultCaretHeight);
        });
      },
      kSettings, Arg<double>{"maxWidth"}, Arg<double>{"maxHeight"}));
}

}  // namespace tavrel_lib::commands::config
