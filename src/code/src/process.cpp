#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tvl_db/unicode_text.h"

extern char** environ;

namespace code::executor::detail {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// The full path of a bare name along `path`, or the name itself with a "/".
std::optional<std::string> resolve_program(const std::string& program, std::string_view path) {
  if (program.find('/') != std::string::npos) return program;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view folder = path.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate(folder);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Reads what is there into `into`, keeping at most `limit` bytes; false at
// the end of input.
bool drain(int fd, std::string& into, std::size_t limit) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    const std::size_t room = into.size() < limit ? limit - into.size() : 0;
    into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string lossy_utf8(std::string_view bytes) { return tvl_db::to_valid_utf8(std::string(bytes)); }

std::string trim_output(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  while (text.ends_with('\r')) text.pop_back();
  return text;
}

std::expected<ChildOutput, CodeError> run_child(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& path, const RunLimits& limits) {
  const char* own_path = std::getenv("PATH");
  const auto executable = resolve_program(program, path ? std::string_view(*path)
                                                        : std::string_view(own_path ? own_path : ""));
  if (!executable) return std::unexpected(CodeError::io(ENOENT));

  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (path && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env_strings.emplace_back(*e);
  }
  if (path) env_strings.push_back("PATH=" + *path);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(program);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Fd out_read, out_write, err_read, err_write, exec_read, exec_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) || !make_pipe(exec_read, exec_write)) {
    return std::unexpected(CodeError::io(errno));
  }
  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_input.get() < 0) return std::unexpected(CodeError::io(errno));

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(CodeError::io(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process set for its own threads.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(null_input.get(), 0) < 0 || ::dup2(out_write.get(), 1) < 0 || ::dup2(err_write.get(), 2) < 0) {
      const int e = errno;
      [[maybe_unused]] auto w = ::write(exec_write.get(), &e, sizeof e);
      ::_exit(127);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    ::execve(executable->c_str(), argv.data(), envp.data());
    const int e = errno;
    [[maybe_unused]] auto w = ::write(exec_write.get(), &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before any kill
  out_write.reset();
  err_write.reset();
  exec_write.reset();
  Fd pidfd(pidfd_open(pid));

  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(CodeError::io(exec_errno));
  }

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  bool out_open = true, err_open = true, exited = pidfd.get() < 0;
  int status = 0;
  bool reaped = false;
  while (out_open || err_open || !exited) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(CodeError::timeout());
    }
    pollfd fds[3] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0},
                     {!exited ? pidfd.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(CodeError::io(errno));
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) out_open = drain(out_read.get(), result.out, limits.max_output);
    if (fds[1].revents != 0) err_open = drain(err_read.get(), result.err, limits.max_output);
    if (fds[2].revents != 0) exited = true;
  }
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(CodeError::io(errno));
    }
  }
  result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace code::executor::detail
