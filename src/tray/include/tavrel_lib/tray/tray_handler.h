#pragma once

// What the tray's menu items do. `handle_tray_menu_event` runs on the main
// thread with the clicked item's id; it does the small actions at once and
// leaves captures, windows that take a while, sync runs and update runs to
// tasks of the shared runtime, which nobody waits for. Actions that destroy
// or replace the user's data, or install over the program, ask first.

#include <cstddef>
#include <string>
#include <string_view>

#include "tavrel_lib/tray/tray_slots.h"
#include "tavrel_lib/tray/tray_texts.h"

namespace shell {
class App;
}

namespace tavrel_lib::tray::handler {

// The item `id` (compared whole and case-sensitively); ids the tray does not
// know ("version", "recording_status", anything else) do nothing.
void handle_tray_menu_event(shell::App& app, std::string_view id);

// The tray's texts for the stored settings, with the active lane's sync
// labels; English with the plain labels when the settings cannot be read.
TrayTexts get_tray_texts(shell::App& app);
// The confirmation questions in the stored settings' language; English
// when the settings cannot be read.
ConfirmTexts get_confirm_texts(shell::App& app);
// What an item whose feature this build lacks says, in the same language.
UnavailableTexts get_unavailable_texts(shell::App& app);

// --- notifications and the opener ----------------------------------------
// A desktop notification titled "Tavrel"; one that cannot be shown is
// dropped.
void show_notification(shell::App& app, const std::string& body);
void show_titled_notification(shell::App& app, const std::string& title, const std::string& body);
// Says `body` where the user sees it whatever the desktop: a notification,
// or where no notification service answers (a window manager alone) the
// one notice window titled "Tavrel", which holds no other window and which
// a later message reuses. Never waits.
void tell_user(shell::App& app, const std::string& body);
// Shows `path` with the desktop's default application, on the blocking
// pool; a failure is dropped.
void open_path(shell::App& app, std::string path);

// --- sync --------------------------------------------------------------------
// One sync run on the active lane, in the background, bracketed as busy;
// reports "auto-sync-completed" or "auto-sync-error" and a notification.
// A download that replaces the library and an upload that replaces the
// remote copy ask first.
void handle_sync(shell::App& app, tray::SyncDirection direction);
// The run itself, on the calling thread (the task of `handle_sync`).
void run_sync(shell::App& app, tvl_sync::SyncStore store, tray::SyncDirection direction);
// `text` on one line (line breaks become spaces), trimmed, cut to `max`
// characters followed by "..." when longer; "Unknown error" when nothing is
// left.
std::string one_line_summary(std::string_view text, std::size_t max);
// Tells the pages that the cloud account fields of the settings changed.
void emit_cloud_config_changed(shell::App& app);

// --- updates -------------------------------------------------------------------
// Checks the feed and, when it offers a newer version, asks, downloads,
// installs and restarts (`install`: the pending one, without the "up to
// date" notice). One run at a time: a click while one runs is refused with
// a log line. The returned flag says whether a run was started.
bool handle_update(shell::App& app, bool install);
// The run itself, on the calling thread.
void run_update(shell::App& app, std::string language, bool install);

}  // namespace tavrel_lib::tray::handler
