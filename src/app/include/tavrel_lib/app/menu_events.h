#pragma once

// Clicks on menu items (the tray menu here), by item id:
// - "mac_settings" opens the settings window, on a task of the
//   application's runtime so that the click returns at once;
// - the edit items ("mac_edit_undo", "mac_edit_redo", "mac_edit_cut",
//   "mac_edit_copy", "mac_edit_paste", "mac_edit_select_all") send
//   "native-edit-command" with "undo", "redo", "cut", "copy", "paste" or
//   "select-all" to every window, but only while one of the program's
//   windows has the focus;
// - every other id goes to the tray's own dispatcher unchanged.

#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::setup {
struct StartupHooks;
}

namespace tavrel_lib::app {

void handle_menu_event(shell::App& app, std::string_view id, const setup::StartupHooks& hooks);

}  // namespace tavrel_lib::app
