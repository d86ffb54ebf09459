#pragma once

// Ends the application cleanly on SIGINT, SIGTERM and SIGHUP, whichever
// thread the kernel hands the signal to. Libraries start threads of their
// own, some before `main` runs, and no signal mask can reach those; a
// process-wide handler does. The handler only records the signal and wakes
// a watcher, which logs it and turns it into `App::exit(0)`, so shutdown
// runs on the main thread like any other exit.

#include <thread>

namespace shell {

class App;

// Installs the quit handlers for the whole process. Call first thing in
// main; a signal that arrives before any `QuitOnSignals` exists is kept for
// it. A signal the process inherited as ignored (nohup's SIGHUP, SIGINT of a
// background job) stays ignored. The first quit signal asks for the orderly
// exit; a second one, while that exit is slow, ends the process at once by
// that signal's default action. Later calls do nothing. Throws
// std::runtime_error when the process cannot watch signals.
void install_quit_signal_handlers();

// The quit signal received so far, or 0 when none has been.
int received_quit_signal();

// Watches for the quit signal on a thread of its own, from construction to
// destruction. Needs `install_quit_signal_handlers` first.
class QuitOnSignals {
 public:
  explicit QuitOnSignals(App& app);
  // Stops and joins the watcher.
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

 private:
  App& app_;
  int wake_fd_ = -1;
  std::thread watcher_;
};

}  // namespace shell
