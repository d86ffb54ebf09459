// A program the log folder's tests start, so that a crash or the memory an
// export takes is that of a process of its own:
//
//   logs_probe crash <dir> <installs> <previous: own|standard> <how>
//     installs the crash log <installs> times over the previous handlers
//     (the standard ones, or its own, which say so on standard error and
//     exit with 3 for a signal, 4 for terminate), then crashes <how>:
//     throw, throw-int, throw-located (each on a worker thread), segv,
//     segv-later (a fault six seconds after the installation).
//   logs_probe export <dir>
//     exports the logs of <dir> and prints "ok <archive> <peak growth in
//     KiB>" or "error <text>".
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "tavrel_lib/logs/log_folder.h"
#include "tavrel_lib/logs/panic.h"
#include "orvane_utils/located_error.h"

namespace {

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

void own_signal_handler(int) {
  say("previous handler: signal\n");
  ::_exit(3);
}

void own_terminate_handler() {
  say("previous handler: terminate\n");
  ::_exit(4);
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int crash(const char* dir, int installs, const std::string& previous, const std::string& how) {
  if (previous == "own") {
    std::set_terminate(own_terminate_handler);
    struct sigaction action{};
    action.sa_handler = own_signal_handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, nullptr);
  }
  for (int i = 0; i < installs; ++i) tavrel_lib::logs::setup_panic_hook(dir);
  if (how == "segv-later") std::this_thread::sleep_for(std::chrono::seconds(6));
  if (how == "segv" || how == "segv-later") {
    volatile std::uintptr_t where = 16;
    *reinterpret_cast<volatile int*>(where) = 1;
    return 0;
  }
  std::thread worker([how] {
    if (how == "throw") throw std::runtime_error("boom\nsecond line");
    if (how == "throw-located") throw orvane_utils::LocatedError("check failed");
    throw 42;
  });
  worker.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "crash" && argc == 6) return crash(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  if (mode == "export" && argc == 3) {
    const long before = peak_kib();
    const auto exported = tavrel_lib::logs::export_logs(argv[2]);
    if (!exported) {
      std::printf("error %s\n", exported.error().c_str());
      return 1;
    }
    std::printf("ok %s %ld\n", exported->c_str(), peak_kib() - before);
    return 0;
  }
  std::fprintf(stderr, "usage: logs_probe crash <dir> <installs> own|standard <how> | export <dir>\n");
  return 2;
}
