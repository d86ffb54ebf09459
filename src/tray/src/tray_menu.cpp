#include "tavrel_lib/tray/tray_menu.h"

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/updater/updater.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tavrel_lib/tray/tray_icon.h"
#include "tavrel_lib/tray/tray_texts.h"
#include "tvl_db/clipboard_history.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"

namespace tavrel_lib::tray::menu {
namespace {

constexpr std::string_view kTrayMenuTarget = "tavrel_lib::tray::menu";

using shell::MenuItem;

MenuItem separator() { return MenuItem{.separator = true}; }

class Builder {
 public:
  explicit Builder(const MenuState& state) : state_(state) {}

  MenuItem item(std::string id, std::string label, std::string_view hotkey = {}, bool enabled = true) const {
    return MenuItem{.id = std::move(id), .label = std::move(label), .enabled = enabled, .accelerator = accel(hotkey)};
  }
  MenuItem check(std::string id, std::string label, bool checked, std::string_view hotkey = {}) const {
    auto made = item(std::move(id), std::move(label), hotkey);
    made.checked = checked;
    return made;
  }

 private:
  std::string accel(std::string_view hotkey) const {
    if (hotkey.empty() || !state_.accelerator) return {};
    return state_.accelerator(hotkey).value_or(std::string{});
  }
  const MenuState& state_;
};

// A save folder shows only while switched on and named.
bool folder_set(bool enabled, std::string_view dir) {
  return enabled && !orvane_utils::text::is_blank(dir);
}

MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items) {
  return MenuItem{.id = std::move(id), .label = std::move(label), .submenu = std::move(items)};
}

}  // namespace

std::vector<MenuItem> build_tray_menu(const MenuState& s) {
  const auto& c = s.config;
  TrayTexts t = i18n::get_i18n_texts(c.language);
  const auto lane = tvl_sync::backend::select_sync_lane(c);
  i18n::apply_sync_lane_labels(t, c.language, lane);
  const Builder b(s);

  std::vector<MenuItem> root;
  root.push_back(b.item("version", "Tavrel v" + s.version, {}, false));
  root.push_back(separator());
  root.push_back(b.check("enable_shortcut", t.enable_shortcut, c.enable_shortcut, c.toggle_app_hotkey));
  root.push_back(b.check("start_minimize", t.start_minimize, c.minimize));
  root.push_back(separator());

  // An item whose owner this build lacks says so and cannot be clicked;
  // its hot key is not taken either, so none is shown.
  const std::string not_built = i18n::get_unavailable_texts(c.language).item;
  const auto offered = [&](bool built, std::string id, const std::string& label, std::string_view hotkey = {}) {
    if (built) return b.item(std::move(id), label, hotkey);
    return b.item(std::move(id), fill_placeholder(not_built, label), {}, false);
  };
  const auto& k = s.capture;
  std::vector<MenuItem> shots = {
      offered(k.overlay, "screenshot_region", t.screenshot_region, c.capture_hotkey),
      offered(k.fullscreen, "screenshot_fullscreen", t.screenshot_fullscreen, c.tray_fullscreen_hotkey),
      offered(k.overlay, "screenshot_window", t.screenshot_window, c.tray_window_hotkey),
      offered(k.overlay, "screenshot_scroll", t.screenshot_scroll, c.tray_scroll_hotkey),
      offered(k.recording, "screenshot_gif", t.screenshot_gif, c.tray_gif_hotkey),
      separator(),
      offered(k.delay, "screenshot_delay", t.screenshot_delay, c.tray_delayed_screenshot_hotkey),
      separator(),
      offered(k.editor, "screenshot_open_editor", t.screenshot_open_editor),
  };
  const bool quick = folder_set(s.capture_save.quick_save.enabled, s.capture_save.quick_save.dir);
  const bool autos = folder_set(s.capture_save.auto_save.enabled, s.capture_save.auto_save.dir);
  if (quick || autos) shots.push_back(separator());
  if (quick) shots.push_back(b.item("screenshot_open_quick_save_dir", t.screenshot_open_quick_save_dir));
  if (autos) shots.push_back(b.item("screenshot_open_auto_save_dir", t.screenshot_open_auto_save_dir));
  root.push_back(submenu("screenshot", t.screenshot, std::move(shots)));

  std::vector<MenuItem> rec;
  if (s.recording && s.recording->is_recording) {
    const bool paused = s.recording->is_paused;
    rec.push_back(b.item("recording_status", paused ? t.recording_paused : t.recording_in_progress, {}, false));
    rec.push_back(b.item("recording_toggle_pause", paused ? t.recording_resume : t.recording_pause));
    rec.push_back(b.item("recording_stop", t.recording_stop));
    rec.push_back(b.item("recording_cancel", t.recording_cancel));
  } else {
    rec.push_back(offered(k.recording, "recording_start", t.recording_start, c.tray_gif_hotkey));
    rec.push_back(separator());
    // A recording's editor has nothing to open in a build that cannot
    // record.
    rec.push_back(offered(k.editor && k.recording, "recording_open_editor", t.recording_open_editor));
  }
  root.push_back(submenu("recording", t.recording, std::move(rec)));

  root.push_back(submenu("clipboard", t.clipboard,
                         {b.item("show_clipboard", t.show_clipboard, c.toggle_clipboard_hotkey),
                          b.item("clear_clipboard", t.clear_clipboard), separator(),
                          b.check("pause_clipboard", t.pause_clipboard,
                                  s.clipboard_enabled.has_value() && !*s.clipboard_enabled)}));
  root.push_back(submenu("dev_tools", t.dev_tools,
                         {b.item("open_log_dir", t.open_log_dir), b.item("open_data_dir", t.open_data_dir),
                          separator(), b.item("export_logs", t.export_logs)}));
  root.push_back(separator());

  if (lane != SyncLane::None) {
    std::vector<MenuItem> sync;
    if (tvl_sync::backend::sync_lane_shows_push(c)) sync.push_back(b.item("sync_push", t.sync_push, {}, !s.sync_busy));
    sync.push_back(b.item("sync_pull", t.sync_pull, {}, !s.sync_busy));
    sync.push_back(separator());
    sync.push_back(b.item("sync_full", t.sync_full, {}, !s.sync_busy));
    root.push_back(submenu("sync", t.sync, std::move(sync)));
    root.push_back(separator());
  }

  if (!s.update) {
    root.push_back(offered(s.update_feed, "check_update", t.check_update));
  } else {
    root.push_back(b.item(s.update->downloaded ? "install_update" : "check_update",
                          fill_placeholder(t.install_update, s.update->version)));
  }
  root.push_back(offered(s.feedback, "feedback", t.feedback));
  root.push_back(offered(s.website, "website", t.website));
  root.push_back(separator());
  root.push_back(b.item("preferences", t.preferences, c.toggle_settings_hotkey));
  root.push_back(b.item("show_search", t.show_search, c.toggle_search_hotkey));
  root.push_back(b.item("show_main", t.show_main, c.toggle_main_window_hotkey));
  root.push_back(b.item("restart", t.restart));
  auto quit = b.item("quit", t.quit);
  quit.accelerator = "CmdOrCtrl+Q";
  root.push_back(std::move(quit));
  return root;
}

std::vector<MenuItem> build_tray_menu(shell::App& app, const tvl_models::Config& config, bool sync_busy) {
  const auto slots = tray::slots_of(app);
  MenuState state{.config = config, .sync_busy = sync_busy};
  if (const auto settings = app.state<tvl_db::Settings>()) {
    if (auto capture = (*settings)->get_capture_config()) state.capture_save = capture->save;
  }
  if (const auto history = app.state<tvl_db::ClipboardHistory>()) {
    if (auto clip = (*history)->get_clipboard_config()) state.clipboard_enabled = clip->enabled;
  }
  if (slots->gif_recording_status) {
    if (auto status = slots->gif_recording_status()) state.recording = *status;
  }
  state.update = tray::get_update_state();
  state.version = app.identity().version;
  state.capture = {.overlay = slots->start_capture != nullptr,
                   .fullscreen = slots->capture_fullscreen != nullptr && slots->open_editor_for != nullptr,
                   .delay = slots->show_toast != nullptr,
                   .recording = slots->start_capture != nullptr && slots->set_pending_gif_open != nullptr,
                   .editor = slots->open_empty_editor != nullptr};
  state.website = !slots->website_url.empty();
  state.feedback = !slots->feedback_url.empty();
  state.update_feed = !updater::default_config(state.version).endpoints.empty();
  state.accelerator = slots->menu_accelerator;
  return build_tray_menu(state);
}

namespace {

// The stored settings, or the defaults when they cannot be read.
tvl_models::Config settings_or_defaults(shell::App& app) {
  if (const auto settings = app.state<tvl_db::Settings>()) {
    if (auto config = (*settings)->get_config()) return std::move(*config);
  }
  return tvl_models::Config::defaults();
}

std::expected<void, std::string> give_menu(shell::App& app, bool busy) {
  const auto config = settings_or_defaults(app);
  const auto items = build_tray_menu(app, config, busy);
  auto set = app.tray().set_menu(items);
  if (!set) return std::unexpected(set.error().text());
  return {};
}

// The icon the panel shows: the program's own, written to `folder`, else
// the icon theme's.
std::string icon_to_show(const std::filesystem::path& folder) {
  constexpr std::string_view kThemeIcon = "tavrel";
  if (folder.empty()) return std::string(kThemeIcon);
  auto written = tray::write_tray_icon(folder);
  if (!written) {
    orvane_utils::log::warn(kTrayMenuTarget, "[Tray] showing the theme's icon: {}", written.error());
    return std::string(kThemeIcon);
  }
  return written->string();
}

}  // namespace

std::expected<void, std::string> create_tray(shell::App& app, const std::filesystem::path& icon_folder) {
  const auto config = settings_or_defaults(app);
  const auto items = build_tray_menu(app, config, false);
  auto& tray = app.tray();
  if (auto icon = tray.set_icon(icon_to_show(icon_folder)); !icon) return std::unexpected(icon.error().text());
  if (auto set = tray.set_menu(items); !set) return std::unexpected(set.error().text());
  if (auto shown = tray.set_visible(true); !shown) return std::unexpected(shown.error().text());
  // Panels give no word when the pointer reaches the icon; the opening menu
  // is the moment to rebuild it.
  tray.set_open_handler([&app] { on_menu_about_to_open(app); });
  // A setting the menu shows may be changed anywhere (a hot key, a page);
  // its tick follows the announcement.
  app.listen("config:changed", [&app](const shell::Event&) {
    if (auto refreshed = refresh_tray_menu(app); !refreshed) {
      orvane_utils::log::warn(kTrayMenuTarget, "[Tray] refresh after a settings change: {}", refreshed.error());
    }
  });
  return {};
}

std::expected<void, std::string> refresh_tray_menu(shell::App& app) {
  return give_menu(app, cloud_sync_busy::depth().load() != 0);
}

std::expected<void, std::string> refresh_tray_for_sync_busy(shell::App& app) {
  const auto config = settings_or_defaults(app);
  const auto texts = i18n::get_i18n_texts(config.language);
  const auto depth = cloud_sync_busy::depth().load();
  auto tip = app.tray().set_tooltip(depth != 0 ? texts.sync_busy_tooltip : std::string{});
  if (!tip) return std::unexpected(tip.error().text());
  return give_menu(app, depth != 0);
}

void on_menu_about_to_open(shell::App& app) {
  const auto slots = tray::slots_of(app);
  if (slots->save_last_window_pid) slots->save_last_window_pid();
  if (slots->snapshot_capture_focus_now) slots->snapshot_capture_focus_now();
  if (auto refreshed = refresh_tray_menu(app); !refreshed) {
    orvane_utils::log::error(kTrayMenuTarget, "Failed to refresh tray menu: {}", refreshed.error());
  }
}

}  // namespace tavrel_lib::tray::menu
