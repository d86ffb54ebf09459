#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "run_supervisor.h"
#include "tvl_db/unicode_text.h"

extern char** environ;

namespace tavrel_lib::code::executor::detail {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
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

// The program's side of a run's supervisor: what it reports, and the end
// of the run, which ends every process of it and reaps the supervisor.
class Run {
 public:
  Run(pid_t supervisor, Fd control, Fd report)
      : supervisor_(supervisor), control_(std::move(control)), report_(std::move(report)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { (void)end(); }

  int report_fd() const { return report_.get(); }
  // Whether the interpreter's status came (or the supervisor is gone).
  bool reported() const { return status_.has_value() || report_.get() < 0; }

  // Reads what the supervisor wrote: the interpreter's pid, then its status.
  void read_report() {
    char buffer[2 * sizeof(int)];
    ssize_t n = 0;
    do {
      n = ::read(report_.get(), buffer, sizeof buffer - received_.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      report_.reset();
      return;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    if (received_.size() < 2 * sizeof(int)) return;
    int status = 0;
    std::memcpy(&interpreter_, received_.data(), sizeof(int));
    std::memcpy(&status, received_.data() + sizeof(int), sizeof(int));
    if (status != -1) status_ = status;
    report_.reset();
  }

  // Ends the run, if it has not ended, and waits for the supervisor to
  // have ended every process of it. The interpreter's wait status; none
  // when the supervisor could not tell it.
  std::optional<int> end() {
    if (supervisor_ <= 0) return status_;
    control_.reset();
    while (!reported()) read_report();
    int status = 0;
    while (::waitpid(supervisor_, &status, 0) < 0 && errno == EINTR) {
    }
    // A supervisor that died before the end (killed from outside) leaves
    // the interpreter's group to this side.
    const bool died = !WIFEXITED(status);
    if (died && interpreter_ > 0) ::kill(-interpreter_, SIGKILL);
    supervisor_ = -1;
    return status_;
  }

 private:
  pid_t supervisor_;
  Fd control_;
  Fd report_;
  std::string received_;
  int interpreter_ = 0;
  std::optional<int> status_;
};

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

}  // namespace tavrel_lib::code::executor::detail

namespace tavrel_lib::code::executor {

using namespace detail;

std::expected<ChildOutput, CodeError> run_child(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& path, const RunLimits& limits) {
  const char* own_path = std::getenv("PATH");
  const auto executable = resolve_program(program, path ? std::string_view(*path)
                                                        : std::string_view(own_path ? own_path : ""));
  if (!executable) return std::unexpected(CodeError::io(ENOENT));

  // Everything the supervisor and the child need is built before the fork:
  // after it only async-signal-safe calls are allowed.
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
  std::vector<pid_t> scratch(2 * kScratchProcesses);

  Fd out_read, out_write, err_read, err_write, exec_read, exec_write, control_read, control_write, report_read,
      report_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) || !make_pipe(exec_read, exec_write) ||
      !make_pipe(control_read, control_write) || !make_pipe(report_read, report_write)) {
    return std::unexpected(CodeError::io(errno));
  }
  Fd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_input.get() < 0) return std::unexpected(CodeError::io(errno));

  const SupervisorLaunch launch{.input = null_input.get(),
                                .output = out_write.get(),
                                .error = err_write.get(),
                                .control = control_read.get(),
                                .report = report_write.get(),
                                .exec_failure = exec_write.get(),
                                .executable = executable->c_str(),
                                .argv = argv.data(),
                                .envp = envp.data(),
                                .scratch = scratch.data(),
                                .scratch_size = scratch.size()};
  const pid_t supervisor = ::fork();
  if (supervisor < 0) return std::unexpected(CodeError::io(errno));
  if (supervisor == 0) supervise(launch);
  out_write.reset();
  err_write.reset();
  exec_write.reset();
  control_read.reset();
  report_write.reset();
  null_input.reset();

  // The supervisor is this process's child, and only its own status is
  // waited for: no other child's exit is taken.
  Run run(supervisor, std::move(control_write), std::move(report_read));
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    run.end();
    return std::unexpected(CodeError::io(exec_errno));
  }

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  bool out_open = true, err_open = true;
  // Until the supervisor reports the interpreter's end (everything of the
  // run is gone by then), then until both outputs are read to their end.
  while (out_open || err_open || !run.reported()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (run.reported()) break;  // a writer outside the run holds an output
      run.end();
      return std::unexpected(CodeError::timeout());
    }
    pollfd fds[3] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0},
                     {!run.reported() ? run.report_fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      run.end();
      return std::unexpected(CodeError::io(error));
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) out_open = drain(out_read.get(), result.out, limits.max_output);
    if (fds[1].revents != 0) err_open = drain(err_read.get(), result.err, limits.max_output);
    if (fds[2].revents != 0) run.read_report();
  }
  const auto status = run.end();
  if (!status) return std::unexpected(CodeError::io(ECHILD));
  result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  result.success = result.exit_code == 0;
  return result;
}

}  // namespace tavrel_lib::code::executor
