#include <algorithm>
#include <atomic>
#include <set>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/backend.h"
#include "shell/context.h"
#include "orvane_utils/log.h"
#include "shell/headless_dialogs.h"
#include "shell/headless_tray.h"
#include "shell/headless_window.h"

namespace shell {

struct HeadlessWindow::Record {
  std::mutex mutex;
  bool visible = false;
  bool always_on_top = false;
  std::string title;
  std::string url;
  WindowGeometry geometry;
  std::pair<int, int> min_size;
  std::pair<int, int> max_size;
  std::optional<double> aspect_ratio;
  int focus_count = 0;
  int drag_count = 0;
  bool ignore_cursor_events = false;
  std::optional<std::vector<WindowGeometry>> shown_shape;
  std::optional<std::vector<WindowGeometry>> input_shape;
  bool devtools_open = false;
  std::vector<std::vector<MenuItem>> popups;
  std::vector<MenuItem> menu_bar;
  WindowState state;
  std::vector<DeliveredEvent> events;
  bool hears_only_listened = false;
  std::vector<std::string> scripts;
  // The web views laid over the window's page, by label.
  struct View {
    std::string url;
    WindowGeometry bounds;
    bool visible = true;
    int layouts = 0;
    std::vector<DeliveredEvent> events;
  };
  std::map<std::string, View, std::less<>> views;
  std::string focused_webview;
  NavigationPolicy navigation_policy;
  std::vector<std::string> stopped_navigations;
  std::string parent;
  // Unique among the process's headless windows, as a desktop's ids are.
  std::uint64_t native_id = 0;
};

HeadlessWindow::HeadlessWindow(WindowConfig config)
    : config_(std::move(config)), record_(std::make_unique<Record>()) {
  static std::atomic<std::uint64_t> next_native_id{0x400001};
  record_->native_id = next_native_id.fetch_add(1);
  record_->visible = config_.visible;
  record_->always_on_top = config_.always_on_top;
  record_->title = config_.title;
  record_->url = page_address(config_.url);
  record_->geometry = {0, 0, config_.width, config_.height};
  record_->min_size = {config_.min_width, config_.min_height};
  record_->max_size = {config_.max_width, config_.max_height};
  for (const auto& view : config_.webviews) {
    record_->views[view.label] = {page_address(view.url), view.bounds, view.visible, 0};
  }
}

HeadlessWindow::~HeadlessWindow() = default;

void HeadlessWindow::show() {
  std::lock_guard lock(record_->mutex);
  record_->visible = true;
}

void HeadlessWindow::hide() {
  std::lock_guard lock(record_->mutex);
  record_->visible = false;
}

bool HeadlessWindow::is_visible() const {
  std::lock_guard lock(record_->mutex);
  return record_->visible;
}

void HeadlessWindow::set_focus() {
  std::lock_guard lock(record_->mutex);
  ++record_->focus_count;
}

void HeadlessWindow::navigate(const std::string& url) {
  const std::string address = page_address(url);
  NavigationPolicy policy;
  {
    std::lock_guard lock(record_->mutex);
    policy = record_->navigation_policy;
  }
  // Outside the lock: a policy may act on this window (hide it).
  const bool load = !policy || policy(address) == Navigation::Load;
  std::lock_guard lock(record_->mutex);
  if (load) {
    record_->url = address;
  } else {
    record_->stopped_navigations.push_back(address);
  }
}

void HeadlessWindow::set_navigation_policy(NavigationPolicy policy) {
  std::lock_guard lock(record_->mutex);
  record_->navigation_policy = std::move(policy);
}

void HeadlessWindow::set_parent(const Window* parent) {
  std::lock_guard lock(record_->mutex);
  record_->parent = parent != nullptr ? parent->label() : std::string();
}

std::string HeadlessWindow::parent() const {
  std::lock_guard lock(record_->mutex);
  return record_->parent;
}

std::vector<std::string> HeadlessWindow::stopped_navigations() const {
  std::lock_guard lock(record_->mutex);
  return record_->stopped_navigations;
}

std::string HeadlessWindow::url() const {
  std::lock_guard lock(record_->mutex);
  return record_->url;
}

void HeadlessWindow::deliver_event(std::string_view event, std::string_view payload) {
  std::lock_guard lock(record_->mutex);
  record_->events.push_back({std::string(event), std::string(payload)});
}

bool HeadlessWindow::hears_only_listened() const {
  std::lock_guard lock(record_->mutex);
  return record_->hears_only_listened;
}

void HeadlessWindow::set_hears_only_listened(bool only) {
  std::lock_guard lock(record_->mutex);
  record_->hears_only_listened = only;
}

std::vector<DeliveredEvent> HeadlessWindow::events() const {
  std::lock_guard lock(record_->mutex);
  return record_->events;
}

int HeadlessWindow::focus_count() const {
  std::lock_guard lock(record_->mutex);
  return record_->focus_count;
}

bool HeadlessWindow::is_focused() const {
  std::lock_guard lock(record_->mutex);
  return record_->focus_count > 0 && record_->visible;
}

void HeadlessWindow::set_title(const std::string& title) {
  std::lock_guard lock(record_->mutex);
  record_->title = title;
}

std::string HeadlessWindow::title() const {
  std::lock_guard lock(record_->mutex);
  return record_->title;
}

void HeadlessWindow::set_size(int width, int height) {
  std::lock_guard lock(record_->mutex);
  const auto [min_width, min_height] = record_->min_size;
  const auto [max_width, max_height] = record_->max_size;
  if (max_width > 0) width = std::min(width, max_width);
  if (max_height > 0) height = std::min(height, max_height);
  record_->geometry.width = std::max(width, min_width);
  record_->geometry.height = std::max(height, min_height);
}

void HeadlessWindow::set_min_size(int width, int height) {
  std::lock_guard lock(record_->mutex);
  record_->min_size = {width, height};
}

void HeadlessWindow::set_max_size(int width, int height) {
  std::lock_guard lock(record_->mutex);
  record_->max_size = {width, height};
}

void HeadlessWindow::set_aspect_ratio(std::optional<double> ratio) {
  std::lock_guard lock(record_->mutex);
  record_->aspect_ratio = ratio;
}

std::optional<double> HeadlessWindow::aspect_ratio() const {
  std::lock_guard lock(record_->mutex);
  return record_->aspect_ratio;
}

std::pair<int, int> HeadlessWindow::min_size() const {
  std::lock_guard lock(record_->mutex);
  return record_->min_size;
}

std::pair<int, int> HeadlessWindow::max_size() const {
  std::lock_guard lock(record_->mutex);
  return record_->max_size;
}

void HeadlessWindow::set_position(int x, int y) {
  std::lock_guard lock(record_->mutex);
  record_->geometry.x = x;
  record_->geometry.y = y;
}

void HeadlessWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(record_->mutex);
  record_->always_on_top = on_top;
}

bool HeadlessWindow::always_on_top() const {
  std::lock_guard lock(record_->mutex);
  return record_->always_on_top;
}

void HeadlessWindow::start_dragging() {
  std::lock_guard lock(record_->mutex);
  ++record_->drag_count;
}

int HeadlessWindow::drag_count() const {
  std::lock_guard lock(record_->mutex);
  return record_->drag_count;
}

void HeadlessWindow::set_ignore_cursor_events(bool ignore) {
  std::lock_guard lock(record_->mutex);
  record_->ignore_cursor_events = ignore;
}

void HeadlessWindow::set_shape(std::optional<std::vector<WindowGeometry>> shown,
                               std::optional<std::vector<WindowGeometry>> input) {
  std::lock_guard lock(record_->mutex);
  record_->shown_shape = std::move(shown);
  record_->input_shape = std::move(input);
}

std::optional<std::vector<WindowGeometry>> HeadlessWindow::shown_shape() const {
  std::lock_guard lock(record_->mutex);
  return record_->shown_shape;
}

std::optional<std::vector<WindowGeometry>> HeadlessWindow::input_shape() const {
  std::lock_guard lock(record_->mutex);
  return record_->input_shape;
}

std::optional<std::uint64_t> HeadlessWindow::native_id() const { return record_->native_id; }

bool HeadlessWindow::ignores_cursor_events() const {
  std::lock_guard lock(record_->mutex);
  return record_->ignore_cursor_events;
}

WindowState HeadlessWindow::state() const {
  std::lock_guard lock(record_->mutex);
  return record_->state;
}

void HeadlessWindow::set_maximized(bool maximized) {
  std::lock_guard lock(record_->mutex);
  record_->state.maximized = maximized;
}

WindowGeometry HeadlessWindow::geometry() const {
  std::lock_guard lock(record_->mutex);
  return record_->geometry;
}

bool HeadlessWindow::toggle_devtools() {
  std::lock_guard lock(record_->mutex);
  record_->devtools_open = !record_->devtools_open;
  return record_->devtools_open;
}

void HeadlessWindow::popup_menu(const std::vector<MenuItem>& items, std::optional<std::pair<int, int>>) {
  std::lock_guard lock(record_->mutex);
  record_->popups.push_back(items);
}

void HeadlessWindow::set_menu_bar(const std::vector<MenuItem>& items) {
  std::lock_guard lock(record_->mutex);
  record_->menu_bar = items;
}

std::vector<MenuItem> HeadlessWindow::menu_bar() const {
  std::lock_guard lock(record_->mutex);
  return record_->menu_bar;
}

std::vector<std::vector<MenuItem>> HeadlessWindow::popups() const {
  std::lock_guard lock(record_->mutex);
  return record_->popups;
}

bool HeadlessWindow::devtools_open() const {
  std::lock_guard lock(record_->mutex);
  return record_->devtools_open;
}

void HeadlessWindow::eval(const std::string& script) {
  std::lock_guard lock(record_->mutex);
  record_->scripts.push_back(script);
}

std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard lock(record_->mutex);
  return record_->scripts;
}

namespace {

ShellError no_webview(std::string_view label) {
  return ShellError{ShellError::Kind::WebviewNotFound, std::string(label)};
}

ShellError fills_window_error(std::string_view label) {
  return ShellError{ShellError::Kind::Unsupported,
                    "the web view " + std::string(label) + " fills its window"};
}

}  // namespace

std::expected<void, ShellError> HeadlessWindow::navigate_webview(std::string_view label,
                                                                 const std::string& url) {
  if (label == main_webview_label(config_)) {
    navigate(url);
    return {};
  }
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  it->second.url = page_address(url);
  return {};
}

std::expected<std::string, ShellError> HeadlessWindow::webview_url(std::string_view label) const {
  if (label == main_webview_label(config_)) return url();
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  return it->second.url;
}

std::expected<void, ShellError> HeadlessWindow::set_webview_bounds(std::string_view label,
                                                                   const WindowGeometry& bounds) {
  if (label == main_webview_label(config_)) return std::unexpected(fills_window_error(label));
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  // Like a toolkit, a web view is at least one pixel each way.
  it->second.bounds = {bounds.x, bounds.y, std::max(bounds.width, 1), std::max(bounds.height, 1)};
  ++it->second.layouts;
  return {};
}

std::expected<WindowGeometry, ShellError> HeadlessWindow::webview_bounds(
    std::string_view label) const {
  std::lock_guard lock(record_->mutex);
  if (label == main_webview_label(config_)) {
    return WindowGeometry{0, 0, record_->geometry.width, record_->geometry.height};
  }
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  return it->second.bounds;
}

std::expected<void, ShellError> HeadlessWindow::set_webview_visible(std::string_view label,
                                                                    bool visible) {
  if (label == main_webview_label(config_)) return std::unexpected(fills_window_error(label));
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  it->second.visible = visible;
  return {};
}

std::expected<bool, ShellError> HeadlessWindow::webview_visible(std::string_view label) const {
  std::lock_guard lock(record_->mutex);
  if (label == main_webview_label(config_)) return record_->visible;
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  return it->second.visible;
}

std::expected<void, ShellError> HeadlessWindow::deliver_webview_event(std::string_view label,
                                                                      std::string_view event,
                                                                      std::string_view payload) {
  if (label == main_webview_label(config_)) {
    deliver_event(event, payload);
    return {};
  }
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  if (it == record_->views.end()) return std::unexpected(no_webview(label));
  it->second.events.push_back({std::string(event), std::string(payload)});
  return {};
}

std::vector<DeliveredEvent> HeadlessWindow::webview_events(std::string_view label) const {
  if (label == main_webview_label(config_)) return events();
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  return it == record_->views.end() ? std::vector<DeliveredEvent>{} : it->second.events;
}

std::expected<void, ShellError> HeadlessWindow::focus_webview(std::string_view label) {
  if (!has_webview(label)) return std::unexpected(no_webview(label));
  std::lock_guard lock(record_->mutex);
  record_->focused_webview = std::string(label);
  return {};
}

std::string HeadlessWindow::focused_webview() const {
  std::lock_guard lock(record_->mutex);
  return record_->focused_webview;
}

int HeadlessWindow::webview_layout_count(std::string_view label) const {
  std::lock_guard lock(record_->mutex);
  const auto it = record_->views.find(label);
  return it == record_->views.end() ? 0 : it->second.layouts;
}

struct HeadlessDialogs::Guarded {
  mutable std::mutex mutex;
  std::deque<bool> answers;
  std::vector<std::string> asked;
  std::vector<std::string> notices;
  std::vector<AskedFileDialog> file_dialogs;
};

struct HeadlessTray::Guarded {
  std::mutex mutex;
  State state;
  std::function<void()> open_handler;
};

HeadlessTray::HeadlessTray() : guarded_(std::make_unique<Guarded>()) {}

HeadlessTray::~HeadlessTray() = default;

std::expected<void, ShellError> HeadlessTray::set_menu(const std::vector<MenuItem>& items) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->state.menu = items;
  return {};
}
std::expected<void, ShellError> HeadlessTray::set_icon(const std::string& icon) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->state.icon = icon;
  return {};
}
std::expected<void, ShellError> HeadlessTray::set_tooltip(const std::string& text) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->state.tooltip = text;
  return {};
}
std::expected<void, ShellError> HeadlessTray::set_visible(bool visible) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->state.visible = visible;
  return {};
}
std::expected<void, ShellError> HeadlessTray::set_title(const std::string& title) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->state.title = title;
  return {};
}
HeadlessDialogs::HeadlessDialogs() : guarded_(std::make_unique<Guarded>()) {}
HeadlessDialogs::~HeadlessDialogs() = default;

std::optional<std::vector<std::filesystem::path>> HeadlessDialogs::open(const FileDialogOptions& options) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->file_dialogs.push_back({.save = false, .options = options});
  return std::nullopt;
}
std::optional<std::filesystem::path> HeadlessDialogs::save(const FileDialogOptions& options) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->file_dialogs.push_back({.save = true, .options = options});
  return std::nullopt;
}
void HeadlessDialogs::message(const std::string& title, const std::string& text) {
  orvane_utils::log::info("shell::headless", "[Shell] message: {}: {}", title, text);
}
void HeadlessDialogs::notice(const std::string& title, const std::string& text) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->notices.push_back(title + ": " + text);
}
bool HeadlessDialogs::confirm(const std::string& title, const std::string& text) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->asked.push_back(title + ": " + text);
  if (guarded_->answers.empty()) return false;
  const bool answer = guarded_->answers.front();
  guarded_->answers.pop_front();
  return answer;
}
void HeadlessDialogs::answer_next_confirm(bool ok) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->answers.push_back(ok);
}
std::vector<std::string> HeadlessDialogs::confirms_asked() const {
  std::lock_guard lock(guarded_->mutex);
  return guarded_->asked;
}
std::vector<std::string> HeadlessDialogs::notices_shown() const {
  std::lock_guard lock(guarded_->mutex);
  return guarded_->notices;
}
std::vector<AskedFileDialog> HeadlessDialogs::file_dialogs_asked() const {
  std::lock_guard lock(guarded_->mutex);
  return guarded_->file_dialogs;
}

void HeadlessTray::set_open_handler(std::function<void()> handler) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->open_handler = std::move(handler);
}
void HeadlessTray::about_to_open() {
  std::function<void()> handler;
  {
    std::lock_guard lock(guarded_->mutex);
    handler = guarded_->open_handler;
  }
  // Outside the lock: the handler sets the menu.
  if (handler) handler();
}

HeadlessTray::State HeadlessTray::state() const {
  std::lock_guard lock(guarded_->mutex);
  return guarded_->state;
}

namespace {

// Desktop services without a desktop: they keep what they were told and
// log it, so the application runs the same way.
class HeadlessShortcuts : public GlobalShortcuts {
 public:
  // Like a desktop, refuses keys that are held already, under any spelling.
  std::expected<void, ShellError> register_shortcut(const std::string& accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    std::lock_guard lock(mutex_);
    for (const auto& held : registered_) {
      const auto other = parse_accelerator(held);
      if (other && other->modifiers == parsed->modifiers && other->key == parsed->key) {
        return std::unexpected(ShellError{ShellError::Kind::Backend,
                                          "cannot register the hot key " + accelerator + ": same keys as " + held});
      }
    }
    registered_.insert(accelerator);
    return {};
  }
  std::expected<void, ShellError> unregister_shortcut(const std::string& accelerator) override {
    std::lock_guard lock(mutex_);
    registered_.erase(accelerator);
    return {};
  }
  void unregister_all() override {
    std::lock_guard lock(mutex_);
    registered_.clear();
  }
  bool is_registered(const std::string& accelerator) const override {
    std::lock_guard lock(mutex_);
    return registered_.contains(accelerator);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> registered_;
};

class HeadlessNotifier : public Notifier {
 public:
  std::expected<void, ShellError> notify(const Notification& n) override {
    orvane_utils::log::info("shell::headless", "[Shell] notification: {}: {}", n.title, n.body);
    return {};
  }
};

// A page's icon, shared with the back end so that tests can read it while
// the page holds it.
class SharedPageTray : public Tray {
 public:
  explicit SharedPageTray(std::shared_ptr<HeadlessTray> tray) : tray_(std::move(tray)) {}
  std::expected<void, ShellError> set_menu(const std::vector<MenuItem>& items) override {
    return tray_->set_menu(items);
  }
  std::expected<void, ShellError> set_icon(const std::string& icon) override {
    return tray_->set_icon(icon);
  }
  std::expected<void, ShellError> set_tooltip(const std::string& text) override {
    return tray_->set_tooltip(text);
  }
  std::expected<void, ShellError> set_visible(bool visible) override {
    return tray_->set_visible(visible);
  }
  std::expected<void, ShellError> set_title(const std::string& title) override {
    return tray_->set_title(title);
  }
  void set_open_handler(std::function<void()> handler) override { tray_->set_open_handler(std::move(handler)); }

 private:
  const std::shared_ptr<HeadlessTray> tray_;
};

class HeadlessBackend : public Backend {
 public:
  int run() override {
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    started_ = true;
    while (true) {
      cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    tasks_.clear();
    quit_ = false;
    return code_;
  }

  void quit(int code) override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      code_ = code;
    }
    cv_.notify_all();
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  bool on_main_thread() const override {
    std::lock_guard lock(mutex_);
    return !started_ || main_thread_ == std::this_thread::get_id();
  }

  std::expected<std::shared_ptr<Window>, ShellError> create_window(
      const WindowConfig& config) override {
    return std::make_shared<HeadlessWindow>(config);
  }

  const char* name() const override { return "headless"; }
  // One display of the usual size, the pointer at its corner.
  std::vector<MonitorInfo> monitors() override {
    return {{"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true}};
  }
  WindowGeometry cursor_position() override { return {}; }
  std::string theme() override {
    std::lock_guard lock(theme_mutex_);
    return theme_;
  }
  void set_theme(std::optional<std::string> theme) override {
    std::lock_guard lock(theme_mutex_);
    theme_ = theme.value_or("light");
  }
  void attach(PageHost&, tvl_runtime::Runtime&) override {}
  void register_scheme(const std::string&) override {}
  void set_default_icon(const RgbaImage&) override {}
  Tray& tray() override { return tray_; }
  std::unique_ptr<Tray> create_tray(const std::string& id) override {
    auto tray = std::make_shared<HeadlessTray>();
    std::lock_guard lock(page_trays_mutex_);
    page_trays_[id] = tray;
    return std::make_unique<SharedPageTray>(std::move(tray));
  }
  std::shared_ptr<HeadlessTray> page_tray(const std::string& id) {
    std::lock_guard lock(page_trays_mutex_);
    const auto it = page_trays_.find(id);
    return it == page_trays_.end() ? nullptr : it->second.lock();
  }
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  Notifier& notifier() override { return notifier_; }
  Dialogs& dialogs() override { return dialogs_; }

 private:
  HeadlessTray tray_;
  std::mutex page_trays_mutex_;
  std::map<std::string, std::weak_ptr<HeadlessTray>> page_trays_;
  HeadlessShortcuts shortcuts_;
  HeadlessNotifier notifier_;
  HeadlessDialogs dialogs_;
  std::mutex theme_mutex_;
  std::string theme_ = "light";
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool started_ = false;
  int code_ = 0;
  std::thread::id main_thread_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

std::optional<HeadlessTray::State> headless_page_tray(Backend& backend, const std::string& id) {
  auto* headless = dynamic_cast<HeadlessBackend*>(&backend);
  if (headless == nullptr) return std::nullopt;
  auto tray = headless->page_tray(id);
  if (!tray) return std::nullopt;
  return tray->state();
}

}  // namespace shell
