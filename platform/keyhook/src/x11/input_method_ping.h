#pragma once

// Asks the session's input method daemon (ibus) whether it answers. A GTK
// application under ibus hands every key to the daemon and handles it only
// once the daemon has sent it back, while it answers the window manager's
// ping from its main loop at once: a daemon that gives no answer (stopped,
// wedged, starved of the processor) holds the application's keys however
// promptly the application answers. Once the daemon goes on it sends them
// all back together, and an application then carries out a paste's key
// and the keys after it before the paste's text has come.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace keyhook::x11 {

// Where the session's ibus daemon for `display` (a display name, ":1")
// listens: IBUS_ADDRESS when set; else the address in the file the daemon
// writes for that display (IBUS_ADDRESS_FILE, or
// `<config>/ibus/bus/<machine id>-<host, or "unix">-<display number>`, the
// configuration folder XDG_CONFIG_HOME or ~/.config); empty when there is
// none. `env` reads a variable (null when unset), `read` a file (nothing
// when it cannot).
std::string ibus_address(const std::string& display,
                         const std::function<const char*(const char*)>& env,
                         const std::function<std::optional<std::string>(const std::filesystem::path&)>& read);

class InputMethodPing {
 public:
  // `display`: the display name the hook was given, empty for $DISPLAY.
  explicit InputMethodPing(std::string display);
  ~InputMethodPing();
  InputMethodPing(const InputMethodPing&) = delete;
  InputMethodPing& operator=(const InputMethodPing&) = delete;

  // Whether the daemon answered a question within `limit`, or no daemon
  // runs for the display to ask. Safe from any thread.
  bool answers(std::chrono::milliseconds limit);

 private:
  struct Connection;

  std::mutex mutex_;
  const std::string display_;
  std::string address_;  // of `connection_`
  std::unique_ptr<Connection> connection_;
};

}  // namespace keyhook::x11
