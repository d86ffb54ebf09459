#pragma once

// What a desktop back end gives the application: the main loop and windows.
// `post` and `quit` are safe from any thread; the rest runs on the main
// thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.h"
#include "shell/context.h"
#include "shell/dialogs.h"
#include "shell/error.h"
#include "shell/global_shortcuts.h"
#include "shell/notifications.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace tvl_runtime {
class Runtime;
}

namespace shell {

// The answer to a command: JSON text, or the error text the page receives.
// An answer that begins with `kBytesAnswer` is raw bytes instead (the rest
// of it), which the page receives as a Uint8Array: no JSON text begins
// with a NUL byte.
using CommandResult = std::expected<std::string, std::string>;
inline constexpr std::string_view kBytesAnswer{"\0", 1};
inline bool is_bytes_answer(std::string_view answer) { return answer.starts_with(kBytesAnswer); }

// What a back end hands to the application: calls from pages, requests on
// custom schemes, and what happens to windows, menus and hot keys. Every
// member may be called from any thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // A page's command, checked against the access table first. Called on
  // the thread the call arrived on, the main thread included: the host
  // moves slow work elsewhere. `respond` receives the answer once, possibly
  // later and from another thread.
  virtual void call_from_page(const CallOrigin& origin, std::string_view command,
                              std::string_view payload,
                              std::function<void(CommandResult)> respond) = 0;
  // A request on one of the registered schemes; never on the main thread.
  virtual SchemeResponse handle_scheme(std::string_view scheme, const SchemeRequest& request) = 0;
  virtual void window_event(std::string_view label, WindowEvent event) = 0;
  virtual void menu_event(std::string_view id) = 0;
  virtual void shortcut_event(std::string_view accelerator, bool pressed) = 0;
  // A hot key's press the moment the display hands it over, on the main
  // thread, before it waits for anything (the input made before it, the
  // main loop's next turn); its `shortcut_event` comes after. Keys typed
  // from here on may still reach the window that has the keyboard until
  // that event's work has run: what is done here must be quick. `time`:
  // the display's time stamp of the press (the X server's, as the input
  // listener reports it too); 0 where there is none.
  virtual void shortcut_pressed(std::string_view accelerator, std::uint32_t time) {
    (void)accelerator;
    (void)time;
  }
  // A key pressed in window `label`, on the main thread, before the page
  // sees it; true when the application took it (the page never sees it).
  virtual bool key_pressed(std::string_view label, const PressedKey& key) {
    (void)label;
    (void)key;
    return false;
  }
  // The web view `label` shows a new page (a load or a reload): what the
  // old page held by number, and the events it listened for, are of no use
  // any more.
  virtual void page_loaded(std::string_view label) { (void)label; }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the main loop on the calling thread, which becomes the main thread,
  // until `quit`; returns the code given to `quit`.
  virtual int run() = 0;
  // Ends `run` with `code` after the task now running. Tasks still queued
  // are dropped.
  virtual void quit(int code) = 0;
  // Queues a task for the main loop; tasks run in the order posted.
  virtual void post(std::function<void()> task) = 0;
  // True on the thread that runs (or last ran) the main loop, and on any
  // thread before the loop has started.
  virtual bool on_main_thread() const = 0;

  virtual std::expected<std::shared_ptr<Window>, ShellError> create_window(
      const WindowConfig& config) = 0;

  // Called once by the application before anything else; the host outlives
  // the back end's use of it. `runtime` runs what the back end must not do
  // on the main thread (serving its schemes); it outlives the back end.
  virtual void attach(PageHost& host, tvl_runtime::Runtime& runtime) = 0;
  // Called first thing when the application is destroyed: no call reaches
  // the host once this returns, and those under way on other threads (a
  // scheme request on the runtime's pool) have returned.
  virtual void detach() {}
  // Gives every window `icon` unless it has its own. Main thread.
  virtual void set_default_icon(const RgbaImage& icon) = 0;
  // Serves `scheme` to every web view through the host. Main thread.
  virtual void register_scheme(const std::string& scheme) = 0;
  // From now on keeps one web view waiting for the next window, its page's
  // process started: that window's page then starts loading at once
  // instead of after a new process has started. The view is made when the
  // loop is next idle, and made again once a window that took it has
  // loaded its page; it costs one idle page process. Back ends without web
  // views keep nothing. Main thread.
  virtual void keep_spare_web_view() {}

  // The displays, the primary one marked; and where the pointer is, in
  // device pixels.
  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual WindowGeometry cursor_position() = 0;
  // The file of the desktop icon theme's icon `name` at about `size`
  // pixels; none without a theme (headless) or without such an icon. Any
  // thread.
  virtual std::optional<std::string> icon_file(const std::string& name, int size) {
    (void)name;
    (void)size;
    return std::nullopt;
  }
  // The colour scheme the windows' frames follow: "dark" or "light". A
  // theme set applies to every window; nothing returns to the system's.
  virtual std::string theme() = 0;
  virtual void set_theme(std::optional<std::string> theme) = 0;

  virtual Tray& tray() = 0;
  // One more status-area icon, for a page; `id` tells it apart on the
  // panel. Gone when the returned object is. Any thread.
  virtual std::unique_ptr<Tray> create_tray(const std::string& id) = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  virtual Notifier& notifier() = 0;
  virtual Dialogs& dialogs() = 0;

  // A short name for the log: "headless", "gtk".
  virtual const char* name() const = 0;
};

// The in-memory back end for tests and machines without a display.
std::unique_ptr<Backend> make_headless_backend();
// GTK 3 with WebKitGTK web views, from its module; fails when that cannot load or no display opens.
std::expected<std::unique_ptr<Backend>, ShellError> make_gtk_backend();

enum class BackendKind { Headless, Gtk };

// The back end the program starts on: GTK when asked for, its module loads
// and the display opens, else headless. Logs its choice, and why not GTK.
std::unique_ptr<Backend> create_backend(BackendKind kind);

}  // namespace shell
