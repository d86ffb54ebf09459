#pragma once

// The windows plug-in pages are shown in: a named plug-in web view sent to
// a plug-in's page, and the window labelled "plugin", which a close request
// only hides.
//
// Safe from any thread; the shell carries the window work out on its main
// thread.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::plugin {

// How a plug-in's own window is made, as its manifest asks; sizes in
// logical points. A maximum below the minimum in either dimension is none.
struct PluginWindowOptions {
  double width = 640;
  double height = 480;
  double min_width = 320;
  double min_height = 240;
  double max_width = 1200;
  double max_height = 900;
  bool always_on_top = false;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
};

// The plug-in `snippet_key`'s page in its own window, "plugin_content_only":
// made hidden on "about:blank" on first use and reused after (its size,
// size limits and always-on-top follow `options`; its frame, transparency
// and resizing stay as made), sent to the page, titled `description` when
// given, then shown and focused. The page fills the window whatever size
// the user gives it. Fails with the shell's text when the window cannot be
// made, or with that of an address that cannot be built.
std::expected<void, std::string> open_plugin_content_only_window(shell::App& app, std::string_view snippet_key,
                                                                 const std::optional<std::string>& main_file,
                                                                 const std::optional<nlohmann::json>& payload,
                                                                 const std::optional<std::string>& description,
                                                                 const PluginWindowOptions& options);

// Sends the web view `target_label` to the page of the plug-in `snippet_key`
// (its `main_file` on the plug-in scheme, else the runner route; see
// `resolve_plugin_url`, asked for `host_label`), carrying `payload`.
// Fails with "webview " + label + " not found" when there is no such web
// view, or with the text of an address that cannot be built (logged).
std::expected<void, std::string> navigate_plugin_webview(shell::App& app, std::string_view target_label,
                                                         std::string_view host_label, std::string_view snippet_key,
                                                         const std::optional<std::string>& main_file,
                                                         const std::optional<nlohmann::json>& payload);

// Makes a close request of the window labelled "plugin" hide it, so that it
// is there for its next show. Attach once, when that window exists.
void attach_plugin_window_events(shell::App& app);

}  // namespace tavrel_lib::plugin
