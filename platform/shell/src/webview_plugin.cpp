// "plugin:webview|…": the web views pages ask about, and the developer
// tools. A web view fills its window (labelled as the window, or by its
// window's `webview_label`) or is laid over part of it; one that fills its
// window has the window's place and size, one laid over it its own bounds
// within the window.
#include "builtin_plugins.h"
#include "plugin_args.h"

namespace shell {
namespace {

struct TargetView {
  std::shared_ptr<Window> window;
  std::string label;
};

// The web view a call names by "label", else the caller's.
std::expected<TargetView, std::string> target_view(App& app, const PluginCall& call) {
  const auto args = plugin_args::of(call);
  if (!args) return std::unexpected(args.error());
  std::string label = plugin_args::text(*args, "label").value_or("");
  if (label.empty()) label = call.origin.webview.empty() ? call.origin.window : call.origin.webview;
  if (auto w = app.window_of_webview(label)) return TargetView{*w, label};
  // A window named by its own label speaks for the web view filling it.
  if (auto w = app.window(label)) return TargetView{*w, main_webview_label((*w)->config())};
  return std::unexpected(ShellError{ShellError::Kind::WebviewNotFound, label}.text());
}

bool fills_window(const TargetView& view) {
  return view.label == main_webview_label(view.window->config());
}

using Action = std::function<CommandResult(const TargetView&)>;

void add(App& app, const std::string& command, Action action) {
  app.register_plugin_command("plugin:webview|" + command,
                              [&app, action](const PluginCall& call) -> CommandResult {
                                auto view = target_view(app, call);
                                if (!view) return std::unexpected(view.error());
                                return action(*view);
                              });
}

std::expected<WindowGeometry, std::string> place_of(const TargetView& view) {
  if (fills_window(view)) return view.window->geometry();
  auto bounds = view.window->webview_bounds(view.label);
  if (!bounds) return std::unexpected(bounds.error().text());
  return *bounds;
}

}  // namespace

void install_webview(App& app) {
  app.register_plugin_command("plugin:webview|get_all_webviews", [&app](const PluginCall&) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& window_label : app.window_labels()) {
      auto w = app.window(window_label);
      if (!w) continue;  // closed meanwhile
      for (const auto& label : (*w)->webview_labels())
        all.push_back({{"label", label}, {"windowLabel", window_label}});
    }
    return plugin_args::ok(all);
  });
  add(app, "webview_position", [](const TargetView& view) -> CommandResult {
    const auto g = place_of(view);
    if (!g) return std::unexpected(g.error());
    return plugin_args::ok({{"x", g->x}, {"y", g->y}});
  });
  add(app, "webview_size", [](const TargetView& view) -> CommandResult {
    const auto g = place_of(view);
    if (!g) return std::unexpected(g.error());
    return plugin_args::ok({{"width", g->width}, {"height", g->height}});
  });
  // The inspector can change and read everything the page can: it opens
  // only in development builds, whatever the access table grants.
  app.register_plugin_command(
      "plugin:webview|internal_toggle_devtools", [&app](const PluginCall& call) -> CommandResult {
        if (!app.devtools_allowed()) {
          return std::unexpected(
              std::string("the developer tools are available in development builds only"));
        }
        auto view = target_view(app, call);
        if (!view) return std::unexpected(view.error());
        view->window->toggle_devtools();
        return plugin_args::ok();
      });
}

}  // namespace shell
