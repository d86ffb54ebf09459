#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "shell/app.h"
#include "shell/backend.h"

namespace tvl_x11_test {

// A GTK shell with its main loop on a thread of its own, for its hot keys:
// passive key grabs on the X root window, whose presses it reports on that
// thread.
class GtkShell {
 public:
  GtkShell() {
    // Without the accessibility bridge: it keeps what it allocates at
    // start-up, and the leak checker, unable to walk GLib's frames, cannot
    // tell that from a leak of ours.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    auto ready = ready_.get_future();
    loop_ = std::thread([this] {
      auto backend = shell::make_gtk_backend();
      if (!backend) {
        ready_.set_value();
        return;
      }
      shell::App app(std::move(*backend), tvl_runtime::global());
      app.run_on_main_thread([this, &app] {
        app_.store(&app);
        ready_.set_value();
      });
      app.run();
      app_.store(nullptr);
    });
    ready.wait();
  }
  ~GtkShell() {
    if (shell::App* app = app_.load()) app->exit(0);
    loop_.join();
  }
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Null when no GTK back end could start.
  shell::App* app() const { return app_.load(); }
  shell::GlobalShortcuts* shortcuts() const {
    shell::App* app = app_.load();
    return app != nullptr ? &app->shortcuts() : nullptr;
  }

 private:
  std::promise<void> ready_;
  std::atomic<shell::App*> app_{nullptr};
  std::thread loop_;
};

// A GTK shell whose main loop runs on the calling thread, the process's
// main one, as the program's does, while `body` runs on a thread of its
// own; the loop ends once `body` has returned. A case whose windows have
// web views needs it: the web engine ends with the process, on its main
// thread, and aborts when its views were made on another. False when no
// GTK back end could start.
inline bool run_gtk_shell_here(const std::function<void(shell::App&)>& body) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto backend = shell::make_gtk_backend();
  if (!backend) return false;
  shell::App app(std::move(*backend), tvl_runtime::global());
  std::promise<void> looping;
  app.run_on_main_thread([&looping] { looping.set_value(); });
  std::thread user([&] {
    looping.get_future().wait();
    body(app);
    app.exit(0);
  });
  app.run();
  user.join();
  return true;
}

}  // namespace tvl_x11_test
