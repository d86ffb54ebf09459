#include "tavrel_lib/app/menu_events.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/window_commands.h"
#include "tavrel_lib/setup/setup.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::app {
namespace {

constexpr std::string_view kMenuTarget = "tavrel_lib";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEditItems = {{
    {"mac_edit_undo", "undo"},
    {"mac_edit_redo", "redo"},
    {"mac_edit_cut", "cut"},
    {"mac_edit_copy", "copy"},
    {"mac_edit_paste", "paste"},
    {"mac_edit_select_all", "select-all"},
}};

bool any_window_focused(const shell::App& app) {
  for (const auto& label : app.window_labels()) {
    auto window = app.window(label);
    if (window && (*window)->is_focused()) return true;
  }
  return false;
}

}  // namespace

void handle_menu_event(shell::App& app, std::string_view id, const setup::StartupHooks& hooks) {
  if (id == "mac_settings") {
    orvane_utils::log::info(kMenuTarget, "[Menu] mac_settings clicked");
    app.runtime().spawn([&app] { commands::show_settings_window(app); });
    return;
  }
  for (const auto& [item, action] : kEditItems) {
    if (id != item) continue;
    // The edit keys act on the page that has the focus; with none of ours
    // focused they are not ours to act on.
    if (any_window_focused(app)) app.emit("native-edit-command", nlohmann::json(action).dump());
    return;
  }
  hooks.dispatch_tray_menu_event(app, id);
}

}  // namespace tavrel_lib::app
