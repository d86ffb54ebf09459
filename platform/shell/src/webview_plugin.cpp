// "plugin:webview|…": the web views pages ask about, and the developer
// tools. Every window here holds one web view of the same label that fills
// it, so a web view's place and size are its window's.
#include "builtin_plugins.h"
#include "plugin_args.h"

namespace shell {
namespace {

// The web view a call names by "label", else the caller's; a web view
// inside another window (a plug-in shown in the search window) acts through
// that window.
std::expected<std::shared_ptr<Window>, std::string> target_view(App& app, const PluginCall& call) {
  const auto args = plugin_args::of(call);
  if (!args) return std::unexpected(args.error());
  std::string label = plugin_args::text(*args, "label").value_or("");
  if (label.empty()) label = call.origin.webview;
  if (auto w = app.window(label)) return *w;
  auto own = app.window(call.origin.window);
  if (!own) return std::unexpected(own.error().text());
  return *own;
}

using Action = std::function<CommandResult(Window&)>;

void add(App& app, const std::string& command, Action action) {
  app.register_plugin_command("plugin:webview|" + command,
                              [&app, action](const PluginCall& call) -> CommandResult {
                                auto w = target_view(app, call);
                                if (!w) return std::unexpected(w.error());
                                return action(**w);
                              });
}

}  // namespace

void install_webview(App& app) {
  app.register_plugin_command("plugin:webview|get_all_webviews", [&app](const PluginCall&) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& label : app.window_labels())
      all.push_back({{"label", label}, {"windowLabel", label}});
    return plugin_args::ok(all);
  });
  add(app, "webview_position", [](Window& w) {
    const auto g = w.geometry();
    return plugin_args::ok({{"x", g.x}, {"y", g.y}});
  });
  add(app, "webview_size", [](Window& w) {
    const auto g = w.geometry();
    return plugin_args::ok({{"width", g.width}, {"height", g.height}});
  });
  // The inspector can change and read everything the page can: it opens
  // only in development builds, whatever the access table grants.
  app.register_plugin_command(
      "plugin:webview|internal_toggle_devtools", [&app](const PluginCall& call) -> CommandResult {
        if (!app.devtools_allowed()) {
          return std::unexpected(
              std::string("the developer tools are available in development builds only"));
        }
        auto w = target_view(app, call);
        if (!w) return std::unexpected(w.error());
        (*w)->toggle_devtools();
        return plugin_args::ok();
      });
}

}  // namespace shell
