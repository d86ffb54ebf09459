#pragma once

// The workspace of an X desktop, read through the window manager's
// published state (the EWMH root properties and each client's _NET_WM_PID,
// WM_CLASS and title). Works with any EWMH window manager; without one the
// foreground is unknown and nothing can be activated.
//
// Talks to the display over XCB, whose errors come back with each request,
// so a window that vanishes between two questions is only an empty answer.
// One connection, opened on first use and again after it broke; calls are
// serialised on it.

#include <memory>
#include <mutex>
#include <string>

#include "desktop/desktop.h"

namespace desktop::x11 {

class X11Workspace final : public Workspace {
 public:
  // `display_name` empty: $DISPLAY.
  explicit X11Workspace(std::string display_name = {});
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::optional<Application> foreground() override;
  std::uint64_t active_window() override;
  std::expected<void, std::string> activate(std::int32_t pid) override;
  std::vector<Application> running() override;
  std::vector<WindowFrame> windows() override;
  std::optional<Application> selection_owner() override;

 private:
  struct Connection;
  // The live connection, opened when needed; null when the display cannot
  // be reached. Called with `mutex_` held.
  Connection* connection();

  const std::string display_name_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace desktop::x11
