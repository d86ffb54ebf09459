#include "tavrel_lib/plugin/plugin_window.h"

#include <cmath>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/plugin/plugin_url.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kWindowTarget = "tavrel_lib::plugin::window";
constexpr std::string_view kPluginWindow = "plugin";
constexpr std::string_view kContentOnlyWindow = "plugin_content_only";

int points(double value) { return static_cast<int>(std::lround(value)); }

bool has_maximum(const PluginWindowOptions& o) {
  return o.max_width >= o.min_width && o.max_height >= o.min_height;
}

std::expected<std::shared_ptr<shell::Window>, std::string> make_content_only_window(shell::App& app,
                                                                                   const PluginWindowOptions& o) {
  shell::WindowConfig config{.label = std::string(kContentOnlyWindow),
                             .title = "Plugin",
                             .url = "about:blank",
                             .width = points(o.width),
                             .height = points(o.height),
                             .min_width = points(o.min_width),
                             .min_height = points(o.min_height),
                             .resizable = o.resizable,
                             .decorations = o.decorations,
                             .always_on_top = o.always_on_top,
                             .transparent = o.transparent};
  if (has_maximum(o)) {
    config.max_width = points(o.max_width);
    config.max_height = points(o.max_height);
  }
  auto window = app.create_window(config);
  if (!window) return std::unexpected("Failed to build plugin content-only window: " + window.error().text());
  orvane_utils::log::info(
      kWindowTarget,
      "[Plugin] Plugin content-only window created ({}x{}, decorations={}, transparent={})",
      o.width, o.height, o.decorations, o.transparent);
  return std::move(*window);
}

}  // namespace

std::expected<void, std::string> navigate_plugin_webview(shell::App& app, std::string_view target_label,
                                                         std::string_view host_label, std::string_view snippet_key,
                                                         const std::optional<std::string>& main_file,
                                                         const std::optional<nlohmann::json>& payload) {
  const auto view = app.window_of_webview(target_label);
  if (!view) return std::unexpected(view.error().text());
  auto url = resolve_plugin_url(app, host_label, snippet_key, main_file, payload_to_base64(payload));
  if (!url) {
    orvane_utils::log::error(kWindowTarget, "[Plugin] navigate failed: {}", url.error());
    return std::unexpected(std::move(url.error()));
  }
  if (auto sent = (*view)->navigate_webview(target_label, *url); !sent)
    return std::unexpected(sent.error().text());
  orvane_utils::log::info(kWindowTarget, "[Plugin] {} navigated to plugin: snippet_key={}, has_main={}", target_label,
                          snippet_key, main_file.has_value());
  return {};
}

std::expected<void, std::string> open_plugin_content_only_window(shell::App& app, std::string_view snippet_key,
                                                                 const std::optional<std::string>& main_file,
                                                                 const std::optional<nlohmann::json>& payload,
                                                                 const std::optional<std::string>& description,
                                                                 const PluginWindowOptions& options) {
  std::shared_ptr<shell::Window> window;
  if (auto found = app.window(kContentOnlyWindow)) {
    window = std::move(*found);
    // A reused window takes the new call's size and limits; a made one has
    // them already.
    window->set_size(points(options.width), points(options.height));
    window->set_always_on_top(options.always_on_top);
    window->set_min_size(points(options.min_width), points(options.min_height));
    if (has_maximum(options)) window->set_max_size(points(options.max_width), points(options.max_height));
  } else {
    auto made = make_content_only_window(app, options);
    if (!made) return std::unexpected(std::move(made.error()));
    window = std::move(*made);
  }
  auto url = resolve_plugin_url(app, "main", snippet_key, main_file, payload_to_base64(payload));
  if (!url) return std::unexpected(std::move(url.error()));
  window->navigate(*url);
  if (description) window->set_title(*description);
  window->show();
  window->set_focus();
  orvane_utils::log::info(
      kWindowTarget,
      "[Plugin] plugin_content_only navigated: snippet_key={}, {}x{}, always_on_top={}",
      snippet_key, options.width, options.height, options.always_on_top);
  return {};
}

void attach_plugin_window_events(shell::App& app) {
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label != kPluginWindow || event != shell::WindowEvent::CloseRequested) return;
    if (auto window = app.window(kPluginWindow)) (*window)->hide();
  });
}

}  // namespace tavrel_lib::plugin
