#pragma once

// Desktop ports that are neither input, screens, windows nor the clipboard. Each is safe
// from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct Application {
  std::int32_t pid = 0;
  std::string name;
  std::string id;  // a stable identifier of the program (its WM class here)
  std::string title;  // the title of its window in question; may be empty
  // The file-system path of the process's executable; empty when it cannot
  // be read (the process has ended, or belongs to another user).
  std::string path;
};

// A top-level window as the window manager shows it: the outer frame, its
// decorations included, in root-window pixels.
struct WindowFrame {
  // The client's own window (not the window manager's frame around it):
  // the number a window capture is asked with. 0 when the desktop has none.
  std::uint64_t id = 0;
  std::int32_t pid = 0;   // 0 when the window does not say
  std::string app_name;   // as `Application::name`
  std::string title;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool minimized = false;  // the window manager hides it (iconified)
  // Whether it is drawn on the screen now: false while it, or the frame
  // around it, is unmapped (iconified, or on another virtual desktop).
  bool mapped = true;
};

// The application that has the keyboard focus, and bringing a running one
// to the front.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<Application> foreground() = 0;
  // The top-level window that takes the keys typed now (the window in
  // front, once the desktop has caught up), as a number that tells two
  // windows of one program apart and stays the same while the keyboard
  // moves between a window's own parts; 0 when the desktop cannot say.
  // Cheaper than `foreground`: asked at every key press.
  virtual std::uint64_t active_window() { return 0; }
  // Asks the desktop to bring a window of process `pid` to the front. The
  // error says why it could not (no such process has a window, the desktop
  // refused); success does not mean the focus has moved yet.
  virtual std::expected<void, std::string> activate(std::int32_t pid) = 0;
  // The applications that have a window, each once (by process id), in the
  // order the desktop lists their first window; empty when it cannot say.
  virtual std::vector<Application> running() = 0;
  // The managed top-level windows, topmost first, as one reading of the
  // window manager's list: a window that goes away while it is read is left
  // out, not an error. Empty when the desktop cannot say.
  virtual std::vector<WindowFrame> windows() = 0;
  // The application whose window owns the PRIMARY selection (the text
  // selected last, anywhere); nothing when no window owns it or its owner
  // cannot be told.
  virtual std::optional<Application> selection_owner() = 0;
};

// Whether the program may observe keys and post input. Linux has no
// permission for it: the real back end answers from what the display offers.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual bool trusted() = 0;
};

// The clipboard has a port of its own (pasteboard).
struct Desktop {
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Accessibility> accessibility;
};

enum class Backend { Headless, X11 };

// Builds the desktop ports, logging the choice; a back end not built in this
// program falls back to the headless one, with a warning.
Desktop create_desktop(Backend backend);

}  // namespace desktop
