#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvl_testing {

// A child program started from an argument vector (no shell unless asked).
// Its standard output and error go to a file when one is given. It starts
// as a desktop session or a shell would start it: no signal blocked and
// every signal at its default action, whatever the test runner's threads
// have set. The destructor kills and reaps a child that is still running.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> env;  // extra NAME=value entries
    std::string output_file;       // empty: inherit
    // The child's umask; the test runner's own never changes, since the
    // umask is process-wide. Empty: inherit.
    std::optional<mode_t> umask;
    // Started by /bin/sh, which then becomes the program (the process id
    // stays the program's), as a shell's command line or a launcher's
    // Exec line starts it.
    bool through_shell = false;
    // A shared library loaded ahead of the program's own code (LD_PRELOAD),
    // for one that starts threads of its own before main. Empty: none.
    std::string preload_library;
    // Sent to the child when the thread that started it ends, also when
    // the test dies without its destructors (a server that would outlive
    // it). 0: none.
    int parent_death_signal = 0;
  };

  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int sig);
  // Waits for the child to end; returns its exit code (128 + signal when
  // killed), or nothing on time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Every thread's stack of the running child, as gdb prints it, for a
  // test to show where a child that does not end is waiting; what went
  // wrong when gdb cannot tell.
  std::string stacks() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tvl_testing
