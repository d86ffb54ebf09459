#pragma once

// One running instance per user. The first start holds a lock file and
// listens on a Unix socket beside it; a later start hands its arguments and
// working folder to the first over that socket and then ends.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shell {

struct SecondInstance {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Outcome { Primary, HandedOver };
  using Handler = std::function<void(SecondInstance)>;

  // `socket_path` lives in a folder only this user can enter; the lock file
  // is the same path with ".lock" appended.
  explicit SingleInstance(std::filesystem::path socket_path);
  // Stops listening, joins the listener thread and removes the socket.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance (Primary: from now on `on_second` runs on the
  // listener thread for every later start), or hands `args` and `cwd` to the
  // running one (HandedOver: it has received them). Errors name what failed.
  std::expected<Outcome, std::string> acquire(const std::vector<std::string>& args,
                                              const std::string& cwd, Handler on_second);

 private:
  std::expected<void, std::string> hand_over(const std::vector<std::string>& args,
                                             const std::string& cwd);
  void serve();

  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  Handler on_second_;
  std::thread listener_;
};

}  // namespace shell
