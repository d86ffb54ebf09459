#pragma once

// Ends the application cleanly on SIGINT and SIGTERM: a watcher thread
// turns the signal into `App::exit(0)` so shutdown runs on the main thread
// like any other exit.

#include <thread>

namespace shell {

class App;

// Blocks SIGINT and SIGTERM for the calling thread and every thread it
// starts afterwards. Call first thing in main, before any thread exists.
void block_quit_signals();

class QuitOnSignals {
 public:
  explicit QuitOnSignals(App& app);
  // Stops and joins the watcher.
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  App& app_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::thread watcher_;
};

}  // namespace shell
