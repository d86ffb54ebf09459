#pragma once

#include <string>
#include <string_view>

namespace shell {

// What a window is made with. Windows are created hidden (unless `visible`)
// once, and then shown and hidden on demand.
struct WindowConfig {
  std::string label;  // unique name of the window
  std::string title;
  std::string url;    // the page it shows, relative to the application's pages
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool transparent = false;
  bool skip_taskbar = false;
  // A floating panel that does not take focus from the application the user
  // is typing in.
  bool non_activating = false;
};

// A window of the back end. Operations that change the window run on the
// main thread (the application hops there for callers on other threads).
class Window {
 public:
  virtual ~Window() = default;
  virtual const WindowConfig& config() const = 0;
  const std::string& label() const { return config().label; }

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_focus() = 0;
  // Hands an event to the page; `payload` is JSON text.
  virtual void deliver_event(std::string_view event, std::string_view payload) = 0;
};

}  // namespace shell
