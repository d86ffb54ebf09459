#pragma once

// The main window: shown and hidden, never closed. When it comes back after
// the user hid it, the data may have changed elsewhere meanwhile, so one
// cloud sync is requested; however many ways it comes back (shown by the
// program, focused by the user), one hide gives at most one request.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace shell {
class App;
}

namespace tavrel_lib::windows {

inline constexpr std::string_view kMainLabel = "main";
// The source a sync requested on the main window's return names.
inline constexpr std::string_view kMainOpenSyncSource = "tvlcloud-main-open";

// Whether the main window was hidden since it last came back, and the
// request a return makes. One per application, managed by it (the sync's
// service registers it with its request; start-up one without a request
// when there is none); safe from any thread.
class MainWindowWasHidden {
 public:
  using RequestSync = std::function<void(std::string_view source)>;
  explicit MainWindowWasHidden(RequestSync request_sync) : request_sync_(std::move(request_sync)) {}

  // The user hid the main window.
  void set() { hidden_.store(true); }
  // The main window came back: when it had been hidden, logs "[Window]
  // Main window back after a hide" and requests the sync. True when it had.
  bool consume();

 private:
  std::atomic<bool> hidden_{false};
  const RequestSync request_sync_;
};

// The setting "Keep running in the tray when the window is closed"; on
// when the settings cannot be read, so that a damaged record never ends the
// program under the person.
bool keeps_running_in_tray(shell::App& app);

// Shows and focuses the main window when it exists; in any case consumes
// the hidden flag (requesting the sync when set). Any thread.
void show_main_window(shell::App& app);

// What the main window does with its events: a close request hides it and
// sets the flag (and, without a visible settings window, the program would
// leave the dock: logged only here); gaining the focus consumes the flag.
// Main thread.
void on_main_window_event(shell::App& app, shell::WindowEvent event);

// Sends the main window's events to `on_main_window_event` from now on.
void attach_main_window_events(shell::App& app);

}  // namespace tavrel_lib::windows
