#pragma once

// The GTK 3 back end: GLib's main loop on the main thread, windows that
// hold one WebKitGTK web view each, the custom URL schemes, and the desktop
// services (tray, hot keys, notifications, dialogs).

#include <deque>
#include <functional>
#include <memory>
#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

#include "input_order.h"
#include "shell/backend.h"
#include "spare_web_view.h"
#include "user_time.h"

typedef struct _GMainLoop GMainLoop;

namespace shell::gtk {

class GtkBackend;

// The way back to one back end for work that may end after it is gone (a
// test makes several in turn, or two side by side): a page's call answered
// on another thread, a scheme's answer made on the blocking pool, an idle
// callback left in GLib's default context. The back end empties it first
// thing as it goes, under its lock, so a reach finds it whole or does
// nothing. Safe from any thread.
class BackendLink {
 public:
  explicit BackendLink(GtkBackend* backend) : backend_(backend) {}

  // Hands a page's call to the back end's host; without a back end or a
  // host, answers that the application is not running.
  void page_call(const CallOrigin& origin, const std::string& command, const std::string& payload,
                 std::function<void(CommandResult)> respond);
  // The host's answer to a request of `scheme`; 503 without one.
  SchemeResponse scheme_request(const std::string& scheme, const SchemeRequest& request);
  // Runs `work` on the blocking pool of the runtime the back end was
  // handed; nothing once the back end is gone.
  void spawn_blocking(std::function<void()> work);
  // Queues `task` for the back end's main loop; dropped once it is gone.
  void post(std::function<void()> task);
  // The back end, or null once it is gone. Main thread only, where the back
  // end is destroyed.
  GtkBackend* on_main_thread() const { return backend_.load(); }

 private:
  friend class GtkBackend;
  void clear();

  std::mutex mutex_;
  std::atomic<GtkBackend*> backend_;  // changed under mutex_
  // Held shared by every call into the host, so that the host's detach
  // waits for those under way.
  std::shared_mutex host_calls_;
};

// The key of a web view's object data that holds its back end's link (a
// `std::shared_ptr<BackendLink>`): the scheme handler, which WebKit keeps
// once for the whole process, finds the back end of a request through the
// view that made it.
inline constexpr char kBackendLinkKey[] = "tavrel-backend-link";

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  int run() override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  std::expected<std::shared_ptr<Window>, ShellError> create_window(const WindowConfig& config) override;
  const char* name() const override { return "gtk"; }
  void attach(PageHost& host, tvl_runtime::Runtime& runtime) override;
  void detach() override;
  void register_scheme(const std::string& scheme) override;
  void keep_spare_web_view() override;
  void set_default_icon(const RgbaImage& icon) override;
  std::vector<MonitorInfo> monitors() override;
  WindowGeometry cursor_position() override;
  std::optional<std::string> icon_file(const std::string& name, int size) override;
  std::string theme() override;
  void set_theme(std::optional<std::string> theme) override;
  Tray& tray() override;
  std::unique_ptr<Tray> create_tray(const std::string& id) override;
  GlobalShortcuts& shortcuts() override;
  Notifier& notifier() override;
  Dialogs& dialogs() override;

  // Runs `task` on the main thread and waits for it; runs it at once on the
  // main thread. Returns false when the loop ended before it could run.
  bool invoke_sync(const std::function<void()>& task);
  PageHost* host() const { return host_; }
  // The user's last action the program answers, for the windows it brings
  // forward. Main thread.
  UserTimes& user_times() { return user_times_; }
  // The input the windows' web views hold, which global hot keys wait
  // for. Main thread.
  const std::shared_ptr<HeldInput>& held_input() const { return held_input_; }
  // The web view for the page that fills the window `label`: the spare one
  // when its process is ready, else a new one (`new_web_view`); the caller
  // owns the reference. Main thread.
  TakenWebView take_web_view(const std::string& label);
  // A window's page has loaded: a spare view taken is made again now,
  // when it no longer competes with that page for the machine. Main thread.
  void page_settled();

  // For work started for a page that may end after the back end is gone.
  const std::shared_ptr<BackendLink>& link() const { return link_; }

 private:
  friend class BackendLink;
  // Queues `task` for the loop's next drain; with `only_while_running`, not
  // once the loop has ended (false then), checked and queued in one step.
  bool queue(std::function<void()> task, bool only_while_running);
  static int drain(void* self);
  static int stop_loop(void* self);
  static int make_spare(void* self);
  void schedule_spare();

  PageHost* host_ = nullptr;
  tvl_runtime::Runtime* runtime_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // Idle callbacks outlive the back end in GLib's default context; they
  // reach it through its link, never directly.
  static void schedule(const std::shared_ptr<BackendLink>& link, int priority, int (*fn)(void*));
  const std::shared_ptr<BackendLink> link_ = std::make_shared<BackendLink>(this);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
  bool quit_ = false;
  bool running_ = false;
  int code_ = 0;
  std::thread::id main_thread_;

  UserTimes user_times_;
  std::shared_ptr<HeldInput> held_input_ = std::make_shared<HeldInput>();
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Dialogs> dialogs_;

  // The web view kept for the next window; main thread only.
  std::unique_ptr<SpareWebView> spare_ = std::make_unique<SpareWebView>();
  bool keep_spare_ = false;
  bool spare_scheduled_ = false;
};

// Opens the display (GTK keeps it for the process; a later back end reuses
// it) and makes a back end on it; fails when no display can be opened.
std::expected<std::unique_ptr<Backend>, ShellError> make_backend();

// The desktop services, each created on the main thread.
// `id` tells one status-area icon from the others on the panel.
std::unique_ptr<Tray> make_tray(GtkBackend& backend, const std::string& id = "tavrel");
std::unique_ptr<GlobalShortcuts> make_shortcuts(GtkBackend& backend);
std::unique_ptr<Notifier> make_notifier(GtkBackend& backend);
std::unique_ptr<Dialogs> make_dialogs(GtkBackend& backend);

// The X server's RandR monitors, those without an output included, in
// device pixels with `scale`; empty when the server cannot list them.
// Main thread.
std::vector<MonitorInfo> randr_monitors(double scale);

// Answers requests of `scheme` through the host of the back end whose web
// view asked. WebKit takes a scheme once per process: main thread, once.
void register_scheme_handler(const std::string& scheme);

std::expected<std::shared_ptr<Window>, ShellError> make_web_window(GtkBackend& backend,
                                                                   const WindowConfig& config);

}  // namespace shell::gtk
