#include "shell/quit_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "orvane_utils/log.h"
#include "shell/app.h"

namespace shell {
namespace {

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_quit_signals() {
  const sigset_t set = quit_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QuitOnSignals::QuitOnSignals(App& app) : app_(app) {
  const sigset_t set = quit_set();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    throw std::runtime_error(std::string("cannot watch quit signals: ") + std::strerror(errno));
  }
  watcher_ = std::thread([this] {
    while (true) {
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) != sizeof info) continue;
      orvane_utils::log::info("shell::quit_signals", "[Shell] received {}, exiting",
                              info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
      app_.exit(0);
    }
  });
}

QuitOnSignals::~QuitOnSignals() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  watcher_.join();
  ::close(signal_fd_);
  ::close(wake_fd_);
}

}  // namespace shell
