#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/error.h"
#include "shell/tray.h"

namespace shell {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;  // of the content
  int height = 0;
};

// A web view laid over part of a window, besides the page that fills it:
// its own page, place and size within the window's content (logical
// pixels), and whether it is shown. Pages in it call commands under its own
// label, so the access table judges them apart from the window's page.
struct WebviewConfig {
  std::string label;  // unique among all web views and windows
  std::string url;    // as `WindowConfig::url`
  WindowGeometry bounds;
  bool visible = true;
};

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
  // The largest content the user can make; 0 leaves the window unbounded.
  int max_width = 0;
  int max_height = 0;
  bool visible = false;
  bool center = false;  // centred on its display when first shown
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool transparent = false;
  bool skip_taskbar = false;
  // A floating panel that does not take focus from the application the user
  // is typing in.
  bool non_activating = false;
  // Shown on every workspace of the desktop, not only the one it opened on.
  bool sticky = false;
  // The application's request to measure how the page paints, handed to
  // the page by its bridge; set from the application context.
  std::string page_timeline;
  // The label of the web view that fills the window; the window's own
  // label when empty.
  std::string webview_label;
  // Web views laid over the window's page, the last one on top.
  std::vector<WebviewConfig> webviews;
};

// The label of the web view that fills a window made with `config`.
inline const std::string& main_webview_label(const WindowConfig& config) {
  return config.webview_label.empty() ? config.label : config.webview_label;
}

// A display: its place and size among all displays and the part of it not
// taken by panels, in device pixels.
struct MonitorInfo {
  std::string name;
  WindowGeometry bounds;
  WindowGeometry work_area;
  double scale_factor = 1.0;
  bool primary = false;
};

struct WindowState {
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

// What happens to a window that the application may want to react to. A
// close request only hides the window: windows live as long as the process.
enum class WindowEvent { CloseRequested, Focused, Blurred };

// A key pressed in one of the application's windows, before its page sees
// it. `key` names the key by the symbol it types without modifiers (the
// toolkit's key name: "comma", "a", "F5"), so Shift+comma is still
// "comma". Caps Lock and Num Lock are not reported.
struct PressedKey {
  std::string key;
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  // Sent again because the key is held down.
  bool repeat = false;
};

// What a web view does with a page it is about to load.
enum class Navigation { Load, Stop };
// Judges each page a window's filling web view is about to load: the
// address as the engine would load it, the first page and every redirect
// included. Called on the main thread, which waits for the answer: it must
// not wait on anything itself.
using NavigationPolicy = std::function<Navigation(const std::string& url)>;

// A window of the back end. Every member is safe from any thread: back ends
// whose toolkit needs the main thread hop there themselves (and queries wait
// for the answer, so they must not be made from a thread the main loop waits
// on).
class Window {
 public:
  virtual ~Window() = default;
  virtual const WindowConfig& config() const = 0;
  const std::string& label() const { return config().label; }

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  virtual void set_focus() = 0;
  virtual bool is_focused() const = 0;
  virtual void set_title(const std::string& title) = 0;
  // The title shown now.
  virtual std::string title() const = 0;
  virtual void set_size(int width, int height) = 0;
  // The smallest and largest content size the user can give the window;
  // each replaces its own limit and leaves the other as it was.
  virtual void set_min_size(int width, int height) = 0;
  virtual void set_max_size(int width, int height) = 0;
  // Keeps the content's width / height at `ratio` while the user resizes
  // the window (the window manager's aspect hint); none lets it go.
  virtual void set_aspect_ratio(std::optional<double> ratio) = 0;
  // Puts the top-left corner of the window's content (its page) at `x`,
  // `y`, logical pixels in the space of all displays; the window manager's
  // frame, if any, sits around it.
  virtual void set_position(int x, int y) = 0;
  virtual void center() = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual bool always_on_top() const = 0;
  virtual WindowGeometry geometry() const = 0;
  virtual WindowState state() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  // Device pixels per logical pixel.
  virtual int scale_factor() const = 0;
  // Lets the user move the window with the pointer button now held, as if
  // its title bar had been grabbed (for windows without decorations).
  virtual void start_dragging() = 0;
  // When on, pointer events pass through the window to what lies below.
  virtual void set_ignore_cursor_events(bool ignore) = 0;
  // Which parts of the window are there, as rectangles of its content
  // (logical pixels): it is drawn only within `shown`, the desktop beneath
  // showing (live, without a compositor too) elsewhere, and takes the
  // pointer only within `input`, where it is drawn; elsewhere the pointer
  // reaches what lies below. None is the whole window. Replaces the shape
  // set before and lasts until the next; passing the pointer through all
  // of the window (`set_ignore_cursor_events`) still wins while it is on.
  virtual void set_shape(std::optional<std::vector<WindowGeometry>> shown,
                         std::optional<std::vector<WindowGeometry>> input) = 0;
  // The desktop's own id of the window (on X11 its top-level window's),
  // for the parts that reach the desktop without the toolkit; none where
  // the back end has no such window.
  virtual std::optional<std::uint64_t> native_id() const { return std::nullopt; }
  // Sends the window's web view to `url`: a full address ("about:blank", a
  // plug-in's page), or one of the application's pages when given without
  // a scheme. Does not wait for the page to load.
  virtual void navigate(const std::string& url) = 0;
  // Asks `policy` before every page the filling web view loads from now
  // on; none lets every page load again. A page the policy stops is never
  // requested, so `url` keeps the page before it.
  virtual void set_navigation_policy(NavigationPolicy policy) = 0;
  // Makes the window a child of `parent`: the window manager keeps it above
  // that window and with it (on X11 transient for it). Null makes it a
  // window of its own again. A parent of another back end is ignored.
  virtual void set_parent(const Window* parent) = 0;
  // The address of the page the web view shows or is loading now, as
  // `page_address` writes the application's pages; empty before the first.
  virtual std::string url() const = 0;
  // Hands an event to the page; `payload` is JSON text.
  virtual void deliver_event(std::string_view event, std::string_view payload) = 0;
  // True when the page takes only the events it asked to listen for and
  // drops the rest unread, as the application's pages do; false for a
  // window that keeps everything it is sent.
  virtual bool hears_only_listened() const { return false; }
  // Runs a script in the page without waiting for it.
  virtual void eval(const std::string& script) = 0;
  // Opens the page's web inspector when it is closed, closes it when open;
  // returns whether it is open now. The application allows this only in
  // development builds.
  virtual bool toggle_devtools() = 0;
  // Shows `items` as a context menu over the window, with its top left
  // corner at `x`, `y` within the window (logical pixels), or at the
  // pointer when not given. A chosen item reaches the application's menu
  // handlers with its id; the call does not wait for the choice.
  virtual void popup_menu(const std::vector<MenuItem>& items, std::optional<std::pair<int, int>> at) = 0;
  // Shows `items` as a bar of menus along the window's top edge, each item
  // one menu of the bar; none removes the bar. Chosen items report as in
  // `popup_menu`.
  virtual void set_menu_bar(const std::vector<MenuItem>& items) = 0;

  // --- the window's web views ------------------------------------------
  // Each is named by its label: the one filling the window
  // (`main_webview_label`) and those of `WindowConfig::webviews`. `navigate`,
  // `url`, `deliver_event` and `eval` above act on the filling one. A label
  // the window does not hold fails with WebviewNotFound.
  // The labels, the filling web view's first.
  std::vector<std::string> webview_labels() const;
  bool has_webview(std::string_view label) const;
  virtual std::expected<void, ShellError> navigate_webview(std::string_view label,
                                                           const std::string& url) = 0;
  virtual std::expected<std::string, ShellError> webview_url(std::string_view label) const = 0;
  // Place and size within the window's content, logical pixels. The filling
  // web view is laid out with the window and keeps the window's content.
  virtual std::expected<void, ShellError> set_webview_bounds(std::string_view label,
                                                             const WindowGeometry& bounds) = 0;
  virtual std::expected<WindowGeometry, ShellError> webview_bounds(
      std::string_view label) const = 0;
  virtual std::expected<void, ShellError> set_webview_visible(std::string_view label,
                                                              bool visible) = 0;
  virtual std::expected<bool, ShellError> webview_visible(std::string_view label) const = 0;
  // Hands an event to the page of the web view `label` alone (the filling
  // one's is `deliver_event`).
  virtual std::expected<void, ShellError> deliver_webview_event(std::string_view label, std::string_view event,
                                                                std::string_view payload) = 0;
  // Gives the keyboard to the web view within its window (the window's own
  // focus is `set_focus`'s).
  virtual std::expected<void, ShellError> focus_webview(std::string_view label) = 0;
};

}  // namespace shell
