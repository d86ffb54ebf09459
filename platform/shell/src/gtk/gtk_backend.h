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
#include <string>
#include <thread>

#include "shell/backend.h"
#include "spare_web_view.h"
#include "user_time.h"

typedef struct _GMainLoop GMainLoop;

namespace shell::gtk {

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
  void register_scheme(const std::string& scheme) override;
  void keep_spare_web_view() override;
  void set_default_icon(const RgbaImage& icon) override;
  std::vector<MonitorInfo> monitors() override;
  WindowGeometry cursor_position() override;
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
  // The web view for the page that fills the window `label`: the spare one
  // when its process is ready, else a new one (`new_web_view`); the caller
  // owns the reference. Main thread.
  TakenWebView take_web_view(const std::string& label);
  // A window's page has loaded: a spare view taken is made again now,
  // when it no longer competes with that page for the machine. Main thread.
  void page_settled();

  // Work started for a page may end after its back end is gone (a test
  // makes several in turn): it finds the live one here, under one lock.
  // `page_call` asks the host; `blocking_for_live` runs `work` on the live
  // back end's blocking pool; `post_to_live` drops the task when no back
  // end lives.
  static void page_call(const CallOrigin& origin, const std::string& command,
                        const std::string& payload, std::function<void(CommandResult)> respond);
  static SchemeResponse scheme_request(const std::string& scheme, const SchemeRequest& request);
  static void blocking_for_live(std::function<void()> work);
  static void post_to_live(std::function<void()> task);

 private:
  static int drain(void* self);
  static int stop_loop(void* self);
  static int make_spare(void* self);
  void schedule_spare();

  PageHost* host_ = nullptr;
  tvl_runtime::Runtime* runtime_ = nullptr;
  GMainLoop* loop_ = nullptr;

  // Idle callbacks outlive the back end in GLib's default context; they
  // reach it through this cell, emptied by the destructor, never directly.
  struct Liveness {
    std::atomic<GtkBackend*> backend;
  };
  static void schedule(const std::shared_ptr<Liveness>& liveness, int priority, int (*fn)(void*));
  std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>(this);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
  bool quit_ = false;
  bool running_ = false;
  int code_ = 0;
  std::thread::id main_thread_;

  UserTimes user_times_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Dialogs> dialogs_;

  // The web view kept for the next window; main thread only.
  std::unique_ptr<SpareWebView> spare_ = std::make_unique<SpareWebView>();
  bool keep_spare_ = false;
  bool spare_scheduled_ = false;
};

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

// Answers requests of `scheme` through the live back end's host.
void register_scheme_handler(const std::string& scheme);

std::expected<std::shared_ptr<Window>, ShellError> make_web_window(GtkBackend& backend,
                                                                   const WindowConfig& config);

}  // namespace shell::gtk
