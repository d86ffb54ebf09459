#pragma once

// What a desktop back end gives the application: the main loop and windows.
// `post` and `quit` are safe from any thread; the rest runs on the main
// thread.

#include <expected>
#include <functional>
#include <memory>

#include "shell/error.h"
#include "shell/window.h"

namespace shell {

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the main loop on the calling thread, which becomes the main thread,
  // until `quit`; returns the code given to `quit`.
  virtual int run() = 0;
  // Ends `run` with `code` after the task now running. Tasks still queued
  // are dropped.
  virtual void quit(int code) = 0;
  // Queues a task for the main loop; tasks run in the order posted.
  virtual void post(std::function<void()> task) = 0;
  // True on the thread that runs (or last ran) the main loop, and on any
  // thread before the loop has started.
  virtual bool on_main_thread() const = 0;

  virtual std::expected<std::shared_ptr<Window>, ShellError> create_window(
      const WindowConfig& config) = 0;

  // A short name for the log: "headless", "gtk".
  virtual const char* name() const = 0;
};

// The in-memory back end for tests and machines without a display.
std::unique_ptr<Backend> make_headless_backend();

enum class BackendKind { Headless, Gtk };

// The back end the program starts on: GTK when asked for and built, else
// headless. Logs its choice.
std::unique_ptr<Backend> create_backend(BackendKind kind);

}  // namespace shell
