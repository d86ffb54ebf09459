#pragma once

// A second name for a running X display: each client that connects to it
// is relayed byte for byte to the display's server, and a test can hold
// back what the server sends to one of those clients (a server slow to
// answer that client alone, the others served as usual). The relay runs in
// this process, so the server sees the same user as for a direct client
// and shared memory works as it does there.
//
// The relay must outlive every client connected through it (a client whose
// connection closes under it ends the process in Xlib); a hold must be let
// go before a client that waits for its answer is closed.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tvl_x11_test {

class DisplayRelay {
 public:
  // Relays to the server of `display` (":N"); name() is empty when no
  // display number of its own could be taken.
  explicit DisplayRelay(const std::string& display) : target_("/tmp/.X11-unix/X" + display.substr(1)) {
    for (int number = 400; number < 1000 && name_.empty(); ++number) take_number(number);
    if (name_.empty()) return;
    accepter_ = std::thread([this] { accept_clients(); });
  }
  ~DisplayRelay() {
    stopping_ = true;
    if (accepter_.joinable()) {
      wake(wake_);
      accepter_.join();
    }
    for (auto& link : links_) {
      wake(link.wake);
      link.thread.join();
      ::close(link.client);
      ::close(link.server);
      ::close(link.wake);
    }
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
  }
  DisplayRelay(const DisplayRelay&) = delete;
  DisplayRelay& operator=(const DisplayRelay&) = delete;

  // ":N" of the relay.
  const std::string& name() const { return name_; }

  // Holds back what the server sends to the relay's `client`th client (0
  // for the first that connected) until the hold goes; false when that
  // client has not connected.
  class Hold {
   public:
    ~Hold() {
      if (relay_ != nullptr) relay_->set_held(client_, false);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return relay_ != nullptr; }

   private:
    friend class DisplayRelay;
    Hold(DisplayRelay* relay, std::size_t client) : relay_(relay), client_(client) {}
    DisplayRelay* relay_;
    std::size_t client_;
  };
  [[nodiscard]] Hold hold(std::size_t client) {
    if (!set_held(client, true)) return Hold(nullptr, 0);
    return Hold(this, client);
  }

 private:
  struct Link {
    int client = -1;
    int server = -1;
    int wake = -1;
    std::atomic<bool> held{false};
    std::thread thread;
  };

  static void wake(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }

  // Whether the process named in an X lock file runs; true when the file
  // cannot be read as one, so that it is left alone.
  static bool lock_owner_alive(const std::string& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[16] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got != 11) return true;
    const int pid = std::atoi(text);
    return pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH;
  }

  // Takes display `number`: its lock file, as X servers keep them, so that
  // no server starting meanwhile takes it, and its abstract socket, where
  // clients look first.
  void take_number(int number) {
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0 && errno == EEXIST && !lock_owner_alive(lock)) {
      // Left by a process that was killed: taken over, as servers do.
      ::unlink(lock.c_str());
      fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    }
    if (fd < 0) return;
    char pid[16];
    const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
    (void)!::write(fd, pid, static_cast<std::size_t>(length));
    ::close(fd);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 8) != 0) {
      if (listener >= 0) ::close(listener);
      ::unlink(lock.c_str());
      return;
    }
    listener_ = listener;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    lock_path_ = lock;
    name_ = ":" + std::to_string(number);
  }

  int connect_target() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, target_.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  void accept_clients() {
    for (;;) {
      pollfd fds[] = {{.fd = wake_, .events = POLLIN, .revents = 0}, {.fd = listener_, .events = POLLIN, .revents = 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (stopping_) return;
      if ((fds[1].revents & POLLIN) == 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = connect_target();
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      Link& link = links_.emplace_back();
      link.client = client;
      link.server = server;
      link.wake = ::eventfd(0, EFD_CLOEXEC);
      link.thread = std::thread([this, &link] { relay(link); });
    }
  }

  // Copies what is there from `from` to `to`; false once either end closed.
  static bool pass(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) return got < 0 && errno == EINTR;
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = ::write(to, buffer + sent, static_cast<std::size_t>(got - sent));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  void relay(Link& link) {
    for (;;) {
      const bool held = link.held;
      pollfd fds[] = {{.fd = link.wake, .events = POLLIN, .revents = 0},
                      {.fd = link.client, .events = POLLIN, .revents = 0},
                      {.fd = link.server, .events = static_cast<short>(held ? 0 : POLLIN), .revents = 0}};
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
      if (stopping_) return;
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(link.wake, &count, sizeof count);
      }
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pass(link.client, link.server)) break;
      if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !pass(link.server, link.client)) break;
    }
    // One end closed: so is the other, as a direct connection would be.
    ::shutdown(link.client, SHUT_RDWR);
    ::shutdown(link.server, SHUT_RDWR);
  }

  bool set_held(std::size_t client, bool held) {
    std::lock_guard lock(mutex_);
    if (client >= links_.size()) return false;
    Link& link = *std::next(links_.begin(), static_cast<std::ptrdiff_t>(client));
    link.held = held;
    wake(link.wake);
    return true;
  }

  const std::string target_;
  std::string name_;
  std::string lock_path_;
  int listener_ = -1;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<Link> links_;  // under mutex_; a list, so that each link stays where its thread has it
  std::thread accepter_;
};

}  // namespace tvl_x11_test
