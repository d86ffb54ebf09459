#include "tavrel_lib/plugin/plugin_window.h"

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/plugin/plugin_url.h"

namespace tavrel_lib::plugin {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::plugin::window";
constexpr std::string_view kPluginWindow = "plugin";

}  // namespace

std::expected<void, std::string> navigate_plugin_webview(shell::App& app, std::string_view target_label,
                                                         std::string_view host_label, std::string_view snippet_key,
                                                         const std::optional<std::string>& main_file,
                                                         const std::optional<nlohmann::json>& payload) {
  const auto view = app.window(target_label);
  if (!view) return std::unexpected("webview " + std::string(target_label) + " not found");
  auto url = resolve_plugin_url(app, host_label, snippet_key, main_file, payload_to_base64(payload));
  if (!url) {
    orvane_utils::log::error(kTarget, "[Plugin] navigate failed: {}", url.error());
    return std::unexpected(std::move(url.error()));
  }
  (*view)->navigate(*url);
  orvane_utils::log::info(kTarget, "[Plugin] {} navigated to plugin: snippet_key={}, has_main={}", target_label,
                          snippet_key, main_file.has_value());
  return {};
}

void attach_plugin_window_events(shell::App& app) {
  app.on_window_event([&app](std::string_view label, shell::WindowEvent event) {
    if (label != kPluginWindow || event != shell::WindowEvent::CloseRequested) return;
    if (auto window = app.window(kPluginWindow)) (*window)->hide();
  });
}

}  // namespace tavrel_lib::plugin
