#include "builtin_plugins.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <vector>

#include "menu_model.h"
#include "orvane_utils/log.h"
#include "plugin_args.h"
#include "shell/app.h"
#include "shell/xdg_entries.h"

namespace shell {
namespace {

using nlohmann::json;

constexpr std::string_view kPluginsTarget = "shell::plugins";

using plugin_args::missing;
using plugin_args::reading_args;

std::string text_arg(const json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

CommandResult ok(const json& value = nullptr) { return value.dump(); }

// The window a window command acts on: the one named by "label", else the
// caller's own.
std::expected<std::shared_ptr<Window>, std::string> target_window(App& app, const PluginCall& call,
                                                                  const json& args) {
  std::string label = text_arg(args, "label");
  if (label.empty()) label = call.origin.window;
  auto w = app.window(label);
  if (!w) return std::unexpected(w.error().text());
  return *w;
}

bool contains(const WindowGeometry& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// The display holding the point, else the primary one; null when there is
// no display at all.
const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, int x, int y) {
  const MonitorInfo* primary = nullptr;
  for (const auto& m : monitors) {
    if (contains(m.bounds, x, y)) return &m;
    if (m.primary) primary = &m;
  }
  return primary;
}

json monitor_json(const MonitorInfo* m) {
  if (m == nullptr) return nullptr;
  const auto rect = [](const WindowGeometry& g) {
    return json{{"position", {{"x", g.x}, {"y", g.y}}}, {"size", {{"width", g.width}, {"height", g.height}}}};
  };
  json out = rect(m->bounds);
  out["name"] = m->name;
  out["scaleFactor"] = m->scale_factor;
  out["workArea"] = rect(m->work_area);
  return out;
}

// A window shape's rectangles as a page sends them: null or absent is the
// whole window, else at most 256 rectangles {x, y, width, height} of whole
// logical pixels a display could hold (the desktop's shapes are 16-bit).
constexpr std::size_t kMostShapeRects = 256;
constexpr int kShapeReach = 32767;

std::expected<std::optional<std::vector<WindowGeometry>>, std::string> shape_rects(const json& args,
                                                                                 const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_array() || it->size() > kMostShapeRects) return std::unexpected(missing(key).error());
  std::vector<WindowGeometry> rects;
  rects.reserve(it->size());
  for (const json& r : *it) {
    WindowGeometry g;
    for (const auto& [name, field, least] : {std::tuple{"x", &g.x, -kShapeReach}, std::tuple{"y", &g.y, -kShapeReach},
                                             std::tuple{"width", &g.width, 0}, std::tuple{"height", &g.height, 0}}) {
      if (!r.is_object() || !r.contains(name) || !r[name].is_number_integer()) return std::unexpected(missing(key).error());
      const auto n = r[name].get<long long>();
      if (n < least || n > kShapeReach) return std::unexpected(missing(key).error());
      *field = static_cast<int>(n);
    }
    rects.push_back(g);
  }
  return rects;
}

void install_window(App& app) {
  using Action = std::function<CommandResult(Window&, const json&)>;
  const auto add = [&app](const std::string& command, Action action) {
    app.register_plugin_command(
        "plugin:window|" + command,
        reading_args([&app, action](const PluginCall& call, const json& args) -> CommandResult {
          auto w = target_window(app, call, args);
          if (!w) return std::unexpected(w.error());
          return action(**w, args);
        }));
  };
  add("show", [](Window& w, const json&) { return w.show(), ok(); });
  add("hide", [](Window& w, const json&) { return w.hide(), ok(); });
  // Windows are never destroyed: closing one hides it.
  add("close", [](Window& w, const json&) { return w.hide(), ok(); });
  add("set_focus", [](Window& w, const json&) { return w.set_focus(), ok(); });
  add("center", [](Window& w, const json&) { return w.center(), ok(); });
  add("is_visible", [](Window& w, const json&) { return ok(w.is_visible()); });
  add("is_focused", [](Window& w, const json&) { return ok(w.is_focused()); });
  add("title", [](Window& w, const json&) { return ok(w.title()); });
  add("is_always_on_top", [](Window& w, const json&) { return ok(w.always_on_top()); });
  // What the window was made with; no command changes these.
  add("is_resizable", [](Window& w, const json&) { return ok(w.config().resizable); });
  add("is_decorated", [](Window& w, const json&) { return ok(w.config().decorations); });
  for (const char* always : {"is_closable", "is_maximizable", "is_minimizable", "is_enabled"}) {
    add(always, [](Window&, const json&) { return ok(true); });
  }
  add("scale_factor", [](Window& w, const json&) { return ok(w.scale_factor()); });
  add("start_dragging", [](Window& w, const json&) { return w.start_dragging(), ok(); });
  add("set_ignore_cursor_events", [](Window& w, const json& a) -> CommandResult {
    if (!a.contains("value") || !a["value"].is_boolean()) return missing("value");
    w.set_ignore_cursor_events(a["value"].get<bool>());
    return ok();
  });
  add("set_shape", [](Window& w, const json& a) -> CommandResult {
    auto shown = shape_rects(a, "shown");
    if (!shown) return std::unexpected(shown.error());
    auto input = shape_rects(a, "input");
    if (!input) return std::unexpected(input.error());
    w.set_shape(std::move(*shown), std::move(*input));
    return ok();
  });
  add("set_title", [](Window& w, const json& a) -> CommandResult {
    if (!a.contains("title") || !a["title"].is_string()) return missing("title");
    w.set_title(a["title"].get<std::string>());
    return ok();
  });
  add("set_always_on_top", [](Window& w, const json& a) -> CommandResult {
    if (!a.contains("value") || !a["value"].is_boolean()) return missing("value");
    w.set_always_on_top(a["value"].get<bool>());
    return ok();
  });
  add("set_size", [](Window& w, const json& a) -> CommandResult {
    if (!a.contains("width") || !a["width"].is_number() || !a.contains("height") ||
        !a["height"].is_number()) {
      return missing("width/height");
    }
    w.set_size(a["width"].get<int>(), a["height"].get<int>());
    return ok();
  });
  add("set_position", [](Window& w, const json& a) -> CommandResult {
    if (!a.contains("x") || !a["x"].is_number() || !a.contains("y") || !a["y"].is_number()) {
      return missing("x/y");
    }
    w.set_position(a["x"].get<int>(), a["y"].get<int>());
    return ok();
  });
  // The frame the window manager adds is not counted: inner and outer agree.
  for (const char* command : {"inner_size", "outer_size"}) {
    add(command, [](Window& w, const json&) {
      const auto g = w.geometry();
      return ok({{"width", g.width}, {"height", g.height}});
    });
  }
  for (const char* command : {"inner_position", "outer_position"}) {
    add(command, [](Window& w, const json&) {
      const auto g = w.geometry();
      return ok({{"x", g.x}, {"y", g.y}});
    });
  }
  add("is_maximized", [](Window& w, const json&) { return ok(w.state().maximized); });
  // What a double click on a page's own title bar does.
  add("internal_toggle_maximize", [](Window& w, const json&) {
    if (w.config().resizable) w.set_maximized(!w.state().maximized);
    return ok();
  });
  add("is_minimized", [](Window& w, const json&) { return ok(w.state().minimized); });
  add("is_fullscreen", [](Window& w, const json&) { return ok(w.state().fullscreen); });
  // The display that holds the middle of the window, else the primary one.
  add("current_monitor", [&app](Window& w, const json&) {
    const auto g = w.geometry();
    return ok(monitor_json(monitor_at(app.backend().monitors(), g.x + g.width / 2, g.y + g.height / 2)));
  });
  const auto no_window = [&app](const std::string& command,
                                std::function<CommandResult(const json&)> action) {
    app.register_plugin_command(
        "plugin:window|" + command,
        reading_args([action](const PluginCall&, const json& args) { return action(args); }));
  };
  no_window("available_monitors", [&app](const json&) {
    json all = json::array();
    for (const auto& m : app.backend().monitors()) all.push_back(monitor_json(&m));
    return ok(all);
  });
  no_window("primary_monitor", [&app](const json&) {
    const auto monitors = app.backend().monitors();
    const auto it = std::ranges::find_if(monitors, [](const MonitorInfo& m) { return m.primary; });
    return ok(monitor_json(it != monitors.end() ? &*it : nullptr));
  });
  no_window("monitor_from_point", [&app](const json& a) -> CommandResult {
    if (!a.contains("x") || !a["x"].is_number() || !a.contains("y") || !a["y"].is_number()) {
      return missing("x/y");
    }
    const auto monitors = app.backend().monitors();
    const int x = a["x"].get<int>();
    const int y = a["y"].get<int>();
    const auto it = std::ranges::find_if(monitors, [&](const MonitorInfo& m) { return contains(m.bounds, x, y); });
    return ok(monitor_json(it != monitors.end() ? &*it : nullptr));
  });
  no_window("cursor_position", [&app](const json&) {
    const auto at = app.backend().cursor_position();
    return ok({{"x", at.x}, {"y", at.y}});
  });
  no_window("theme", [&app](const json&) { return ok(app.backend().theme()); });
  no_window("set_theme", [&app](const json& a) -> CommandResult {
    const auto it = a.find("value");
    if (it == a.end() || it->is_null()) {
      app.backend().set_theme(std::nullopt);
    } else if (it->is_string() && (*it == "light" || *it == "dark")) {
      app.backend().set_theme(it->get<std::string>());
    } else {
      return missing("value");
    }
    return ok();
  });
  app.register_plugin_command("plugin:window|get_all_windows",
                              [&app](const PluginCall&) { return ok(app.window_labels()); });
}

void install_events(App& app) {
  static std::atomic<long long> next_listener{1};
  // Pages keep their own listeners; asking here is the access check, which
  // a page laid over a window must pass to hear the application's events.
  app.register_plugin_command("plugin:event|listen",
                              reading_args([&app](const PluginCall& call, const json& args) -> CommandResult {
                                const std::string event = text_arg(args, "event");
                                if (event.empty()) return missing("event");
                                app.page_listens(page_label(call.origin), event);
                                return ok(next_listener++);
                              }));
  app.register_plugin_command("plugin:event|unlisten", [](const PluginCall&) { return ok(); });
  const auto emit = [&app](const PluginCall& call, const json& args, bool to_one) -> CommandResult {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return missing("event");
    const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    app.emit_from_window(call.origin.window, event, payload);
    if (to_one) {
      const std::string target = text_arg(args, "target");
      if (!target.empty()) app.deliver_to_pages(target, event, payload);
    } else {
      app.deliver_to_pages({}, event, payload);
    }
    return ok();
  };
  app.register_plugin_command("plugin:event|emit",
                              reading_args([emit](const PluginCall& call, const json& args) {
                                return emit(call, args, false);
                              }));
  app.register_plugin_command("plugin:event|emit_to",
                              reading_args([emit](const PluginCall& call, const json& args) {
                                return emit(call, args, true);
                              }));
}

void install_app_info(App& app) {
  using Field = std::string AppIdentity::*;
  for (const auto& [command, field] : {std::pair<const char*, Field>{"name", &AppIdentity::name},
                                       {"version", &AppIdentity::version},
                                       {"identifier", &AppIdentity::identifier}}) {
    app.register_plugin_command(std::string("plugin:app|") + command,
                                [&app, field](const PluginCall&) { return ok(app.identity().*field); });
  }
}

Autostart program_autostart(const App& app) { return program_login_item(app.identity()); }

void install_autostart(App& app) {
  const auto as_result = [](std::expected<void, ShellError> r) -> CommandResult {
    if (!r) return std::unexpected(r.error().text());
    return ok();
  };
  app.register_plugin_command("plugin:autostart|enable", [&app, as_result](const PluginCall&) {
    return as_result(program_autostart(app).enable());
  });
  app.register_plugin_command("plugin:autostart|disable", [&app, as_result](const PluginCall&) {
    return as_result(program_autostart(app).disable());
  });
  app.register_plugin_command("plugin:autostart|is_enabled", [&app](const PluginCall&) {
    return ok(program_autostart(app).is_enabled());
  });
}

// One notification from its page form ({"title", "body", "icon"}).
CommandResult notify_one(App& app, const json& args) {
  Notification n{text_arg(args, "title"), text_arg(args, "body"), text_arg(args, "icon")};
  if (n.title.empty()) return missing("title");
  if (auto r = app.notifier().notify(n); !r) return std::unexpected(r.error().text());
  return ok();
}

void install_notifications(App& app) {
  for (const char* command : {"notify", "show"}) {
    app.register_plugin_command(std::string("plugin:notification|") + command,
                                reading_args([&app](const PluginCall&, const json& args) {
                                  return notify_one(app, args);
                                }));
  }
  app.register_plugin_command(
      "plugin:notification|batch",
      reading_args([&app](const PluginCall&, const json& args) -> CommandResult {
        const auto list = args.find("notifications");
        if (list == args.end() || !list->is_array()) return missing("notifications");
        for (const auto& one : *list) {
          if (auto shown = notify_one(app, one.is_object() ? one : json::object()); !shown)
            return shown;
        }
        return ok();
      }));
  // The desktop asks nothing before showing a notification.
  app.register_plugin_command("plugin:notification|is_permission_granted",
                              [](const PluginCall&) { return ok(true); });
  for (const char* command : {"request_permission", "permission_state"}) {
    app.register_plugin_command(std::string("plugin:notification|") + command,
                                [](const PluginCall&) { return ok("granted"); });
  }
  app.register_plugin_command("plugin:notification|check_permissions",
                              [](const PluginCall&) { return ok({{"display", "granted"}}); });
  // Shown notifications are the desktop's: nothing is kept pending here.
  for (const char* command : {"get_active", "get_pending"}) {
    app.register_plugin_command(std::string("plugin:notification|") + command,
                                [](const PluginCall&) { return ok(json::array()); });
  }
  // Channels, actions, listeners and withdrawing a notification belong to
  // phone systems; asking for them here fails rather than pretending.
  for (const char* command : {"cancel", "remove_active", "create_channel", "delete_channel", "list_channels",
                              "register_action_types", "register_listener"}) {
    app.register_plugin_command(std::string("plugin:notification|") + command,
                                [command](const PluginCall&) -> CommandResult {
                                  return std::unexpected(std::string("notification ") + command +
                                                         " is not supported on this desktop");
                                });
  }
}

void install_opener(App& app) {
  app.register_plugin_command(
      "plugin:opener|open_url",
      reading_args([](const PluginCall& call, const json& args) -> CommandResult {
        const std::string url = text_arg(args, "url");
        if (url.empty()) return missing("url");
        const auto matches = [&](const std::string& pattern) { return glob_matches(pattern, url); };
        if (std::ranges::none_of(call.scope.allow, matches) ||
            std::ranges::any_of(call.scope.deny, matches)) {
          return std::unexpected("Not allowed to open url " + url);
        }
        return open_with_default_program(url);
      }));
}

void install_deep_links(App& app) {
  app.register_plugin_command("plugin:deep-link|get_current", [&app](const PluginCall&) {
    const auto urls = app.current_deep_links();
    return urls.empty() ? ok() : ok(urls);
  });
}

void install_shortcuts(App& app) {
  // Which window registered which accelerator: its presses go to that page.
  struct Owners {
    std::mutex mutex;
    std::map<std::string, std::string> window_of;
  };
  auto owners = std::make_shared<Owners>();
  app.register_plugin_command(
      "plugin:global-shortcut|register",
      reading_args([&app, owners](const PluginCall& call, const json& args) -> CommandResult {
        const std::string shortcut = text_arg(args, "shortcut");
        if (shortcut.empty()) return missing("shortcut");
        if (auto r = app.shortcuts().register_shortcut(shortcut); !r) {
          return std::unexpected(r.error().text());
        }
        std::lock_guard lock(owners->mutex);
        owners->window_of[shortcut] = call.origin.window;
        return ok();
      }));
  app.register_plugin_command(
      "plugin:global-shortcut|unregister",
      reading_args([&app, owners](const PluginCall&, const json& args) -> CommandResult {
        const std::string shortcut = text_arg(args, "shortcut");
        {
          std::lock_guard lock(owners->mutex);
          if (owners->window_of.erase(shortcut) == 0) {
            return std::unexpected("shortcut not registered by a page: " + shortcut);
          }
        }
        if (auto r = app.shortcuts().unregister_shortcut(shortcut); !r) {
          return std::unexpected(r.error().text());
        }
        return ok();
      }));
  app.register_plugin_command(
      "plugin:global-shortcut|is_registered",
      reading_args([&app](const PluginCall&, const json& args) {
        return ok(app.shortcuts().is_registered(text_arg(args, "shortcut")));
      }));
  app.on_shortcut([&app, owners](std::string_view accelerator, bool pressed) {
    std::string window;
    {
      std::lock_guard lock(owners->mutex);
      const auto it = owners->window_of.find(std::string(accelerator));
      if (it == owners->window_of.end()) return;
      window = it->second;
    }
    app.emit_to(window, "global-shortcut://triggered",
                json{{"shortcut", accelerator}, {"state", pressed ? "Pressed" : "Released"}}.dump());
  });
}

void install_log(App& app) {
  app.register_plugin_command(
      "plugin:log|log", reading_args([](const PluginCall& call, const json& args) -> CommandResult {
        const int level = args.contains("level") && args["level"].is_number_integer()
                              ? args["level"].get<int>()
                              : 3;
        // The page's numbers run the other way: 1 trace … 5 error.
        using orvane_utils::log::Level;
        const Level levels[] = {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};
        const Level chosen = levels[std::clamp(level, 1, 5) - 1];
        const std::string target = "webview:" + call.origin.window;
        if (orvane_utils::log::enabled(chosen, target)) {
          orvane_utils::log::write(chosen, target, text_arg(args, "message"));
        }
        return ok();
      }));
}

}  // namespace

std::expected<std::string, std::string> open_with_default_program(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("cannot open " + uri + ": " + text);
  }
  return ok();
}

namespace detail {
std::string json_string_list(const std::vector<std::string>& values) { return json(values).dump(); }
}  // namespace detail

void install_builtin_plugins(App& app) {
  install_window(app);
  install_events(app);
  install_app_info(app);
  install_autostart(app);
  install_notifications(app);
  install_opener(app);
  install_deep_links(app);
  install_shortcuts(app);
  install_log(app);
  install_fs(app);
  install_path(app);
  install_path_resolve(app);
  install_fs_handles(app);
  install_image(app);
  install_webview(app);
  auto menu_changes = std::make_shared<MenuChanges>();
  install_menu(app, menu_changes);
  install_tray(app, menu_changes);
  install_shell_plugin(app);
  install_http(app);
}

}  // namespace shell
