#include "shell/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace shell {
namespace {

std::string drain_pipe(int fd) {
  std::string text;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

}  // namespace

std::vector<std::string> opener_arguments(const std::filesystem::path& path) {
  const std::string text = path.string();
  // A web address goes to the browser as it is: it cannot read as an option.
  if (text.starts_with("https://") || text.starts_with("http://")) return {"xdg-open", text};
  std::filesystem::path target = path;
  if (target.is_relative()) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(target, ec);
    // Without a working folder the name is still kept from reading as an
    // option.
    target = ec ? std::filesystem::path(".") / target : absolute;
  }
  return {"xdg-open", target.string()};
}

std::expected<void, std::string> open_with_default_application(const std::filesystem::path& path) {
  auto args = opener_arguments(path);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(std::string("Failed to execute open: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char* argv[] = {args[0].data(), args[1].data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(err_pipe[0]);
    return std::unexpected(std::string("Failed to execute open: ") + std::strerror(spawned));
  }
  // The opener may leave a file manager running that inherited the pipe,
  // so its end is not awaited: once the opener has exited, what it wrote is
  // in the pipe already.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string stderr_text = ok ? std::string{} : drain_pipe(err_pipe[0]);
  ::close(err_pipe[0]);
  if (ok) return {};
  return std::unexpected("open command failed: " + std::move(stderr_text));
}

}  // namespace shell
