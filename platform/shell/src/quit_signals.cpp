#include "shell/quit_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane_utils/log.h"
#include "shell/app.h"

namespace shell {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Process-wide because a signal handler can reach nothing else. Both are
// lock-free atomics, which a handler may touch.
std::atomic<int> received_signal{0};
std::atomic<int> signal_event_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a quit signal";
  }
}

// Async-signal-safe: atomics, write, sigaction and raise only.
void on_quit_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  if (received_signal.compare_exchange_strong(none, sig)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(signal_event_fd.load(), &one, sizeof one);
  } else {
    // The user asked again while the exit is still running: they want the
    // process gone now. The raised signal waits until this handler returns,
    // then takes its default action.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
  }
  errno = saved_errno;
}

void install_once() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::runtime_error(std::string("cannot watch quit signals: ") + std::strerror(errno));
  signal_event_fd.store(fd);

  struct sigaction action{};
  action.sa_handler = on_quit_signal;
  // Other threads' system calls go on undisturbed.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : kQuitSignals) sigaddset(&action.sa_mask, sig);

  sigset_t unblock;
  sigemptyset(&unblock);
  for (const int sig : kQuitSignals) {
    struct sigaction inherited{};
    ::sigaction(sig, nullptr, &inherited);
    // Whoever started us chose to ignore it (nohup, a background job).
    if (inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
    sigaddset(&unblock, sig);
  }
  // A mask inherited from the parent would hold the signals back for good;
  // the threads started from here on inherit this one.
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace

void install_quit_signal_handlers() {
  static std::once_flag installed;
  std::call_once(installed, install_once);
}

int received_quit_signal() { return received_signal.load(); }

QuitOnSignals::QuitOnSignals(App& app) : app_(app) {
  const int signal_fd = signal_event_fd.load();
  if (signal_fd < 0) throw std::logic_error("quit signal handlers are not installed");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    throw std::runtime_error(std::string("cannot watch quit signals: ") + std::strerror(errno));
  }
  watcher_ = std::thread([this, signal_fd] {
    while (true) {
      pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      std::uint64_t count = 0;
      if (::read(signal_fd, &count, sizeof count) != sizeof count) continue;
      orvane_utils::log::info("shell::quit_signals", "[Shell] received {}, exiting",
                              signal_name(received_signal.load()));
      app_.exit(0);
    }
  });
}

QuitOnSignals::~QuitOnSignals() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  watcher_.join();
  ::close(wake_fd_);
}

}  // namespace shell
