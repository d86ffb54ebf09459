#pragma once

// The headless back end's window: it keeps in memory whether it is shown
// and every event delivered to it, so tests can read what a page would have
// received.

#include <memory>
#include <string>
#include <vector>

#include "shell/window.h"

namespace shell {

struct DeliveredEvent {
  std::string event;
  std::string payload;
};

class HeadlessWindow : public Window {
 public:
  explicit HeadlessWindow(WindowConfig config);
  ~HeadlessWindow() override;

  const WindowConfig& config() const override { return config_; }
  void show() override;
  void hide() override;
  bool is_visible() const override;
  void set_focus() override;
  bool is_focused() const override;
  void set_title(const std::string& title) override;
  std::string title() const override;
  void set_size(int width, int height) override;
  void set_min_size(int width, int height) override;
  void set_max_size(int width, int height) override;
  void set_aspect_ratio(std::optional<double> ratio) override;
  void set_position(int x, int y) override;
  void center() override {}
  void set_always_on_top(bool on_top) override;
  bool always_on_top() const override;
  WindowGeometry geometry() const override;
  int scale_factor() const override { return 1; }
  WindowState state() const override;
  void set_maximized(bool maximized) override;
  void start_dragging() override;
  void set_ignore_cursor_events(bool ignore) override;
  void set_shape(std::optional<std::vector<WindowGeometry>> shown,
                 std::optional<std::vector<WindowGeometry>> input) override;
  std::optional<std::uint64_t> native_id() const override;
  // Asks the navigation policy first, as the engine would.
  void navigate(const std::string& url) override;
  void set_navigation_policy(NavigationPolicy policy) override;
  void set_parent(const Window* parent) override;
  // The page it was made with, then each address it was sent to.
  std::string url() const override;
  void deliver_event(std::string_view event, std::string_view payload) override;
  // Keeps every event it is sent, unless told to stand for a page that
  // takes only what it listens for.
  bool hears_only_listened() const override;
  void set_hears_only_listened(bool only);
  void eval(const std::string& script) override;
  bool toggle_devtools() override;
  void popup_menu(const std::vector<MenuItem>& items, std::optional<std::pair<int, int>> at) override;
  void set_menu_bar(const std::vector<MenuItem>& items) override;
  std::expected<void, ShellError> navigate_webview(std::string_view label,
                                                   const std::string& url) override;
  std::expected<std::string, ShellError> webview_url(std::string_view label) const override;
  std::expected<void, ShellError> set_webview_bounds(std::string_view label,
                                                     const WindowGeometry& bounds) override;
  std::expected<WindowGeometry, ShellError> webview_bounds(std::string_view label) const override;
  std::expected<void, ShellError> set_webview_visible(std::string_view label,
                                                      bool visible) override;
  std::expected<bool, ShellError> webview_visible(std::string_view label) const override;
  std::expected<void, ShellError> deliver_webview_event(std::string_view label, std::string_view event,
                                                        std::string_view payload) override;
  std::expected<void, ShellError> focus_webview(std::string_view label) override;

  // The label of the window last made its parent; empty for none.
  std::string parent() const;
  // The addresses the navigation policy stopped, in order.
  std::vector<std::string> stopped_navigations() const;
  // The size limits as last set; a maximum of 0 by 0 is none.
  std::pair<int, int> min_size() const;
  std::pair<int, int> max_size() const;
  // The aspect the window keeps while resized; none when it keeps none.
  std::optional<double> aspect_ratio() const;
  std::vector<DeliveredEvent> events() const;
  // What the page of the web view `label` was handed: the filling one's
  // are `events()`; none for a label the window does not hold.
  std::vector<DeliveredEvent> webview_events(std::string_view label) const;
  std::vector<std::string> scripts() const;
  int focus_count() const;
  int drag_count() const;
  bool ignores_cursor_events() const;
  // The shape set last: where the window is drawn and takes the pointer.
  std::optional<std::vector<WindowGeometry>> shown_shape() const;
  std::optional<std::vector<WindowGeometry>> input_shape() const;
  bool devtools_open() const;
  // The menus shown over the window, the last one last.
  std::vector<std::vector<MenuItem>> popups() const;
  std::vector<MenuItem> menu_bar() const;
  // The web view last given the keyboard with `focus_webview`, empty before.
  std::string focused_webview() const;
  // How often each web view was moved or resized.
  int webview_layout_count(std::string_view label) const;

 private:
  const WindowConfig config_;
  // What the window was told, under its own lock.
  struct Record;
  const std::unique_ptr<Record> record_;
};

}  // namespace shell
