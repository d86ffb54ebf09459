#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
  // The interpreter's pid, waited for; 0 when the supervisor could not
  // start it.
  pid_t interpreter() {
    while (received_.size() < sizeof(int) && report_.get() >= 0) read_report();
    return interpreter_ > 0 ? interpreter_ : 0;
  }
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
    if (received_.size() >= sizeof(int)) std::memcpy(&interpreter_, received_.data(), sizeof(int));
    if (received_.size() < 2 * sizeof(int)) return;
    int status = 0;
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

namespace {

// A started run as its owner holds it: the supervisor's side and the
// child's streams.
struct Launched {
  std::unique_ptr<Run> run;
  Fd input;
  Fd output;
  Fd error;
};

// Starts `spec` under a supervisor; the errno of a program (or working
// directory) that cannot be started.
std::expected<Launched, int> launch(const ChildSpec& spec) {
  const char* own_path = std::getenv("PATH");
  const auto executable = resolve_program(spec.program, spec.path ? std::string_view(*spec.path)
                                                                  : std::string_view(own_path ? own_path : ""));
  if (!executable) return std::unexpected(ENOENT);

  // Everything the supervisor and the child need is built before the fork:
  // after it only async-signal-safe calls are allowed.
  std::vector<std::string> env_strings;
  auto replaced = [&](const char* entry) {
    const std::string_view e(entry);
    if (spec.path && e.starts_with("PATH=")) return true;
    for (const auto& own : spec.env) {
      const auto eq = own.find('=');
      if (eq != std::string::npos && e.size() > eq && e.substr(0, eq + 1) == std::string_view(own).substr(0, eq + 1)) {
        return true;
      }
    }
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!replaced(*e)) env_strings.emplace_back(*e);
  }
  if (spec.path) env_strings.push_back("PATH=" + *spec.path);
  env_strings.insert(env_strings.end(), spec.env.begin(), spec.env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(spec.program);
  arg_strings.insert(arg_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<pid_t> scratch(2 * kScratchProcesses);

  Launched launched;
  Fd in_read, out_write, err_write, exec_read, exec_write, control_read, control_write, report_read, report_write;
  if (!make_pipe(exec_read, exec_write) || !make_pipe(control_read, control_write) ||
      !make_pipe(report_read, report_write)) {
    return std::unexpected(errno);
  }
  if (spec.input_pipe) {
    if (!make_pipe(in_read, launched.input)) return std::unexpected(errno);
  } else {
    in_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  if (spec.capture_output) {
    if (!make_pipe(launched.output, out_write) || !make_pipe(launched.error, err_write)) return std::unexpected(errno);
  } else {
    out_write.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    err_write.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  if (in_read.get() < 0 || out_write.get() < 0 || err_write.get() < 0) return std::unexpected(errno);

  const SupervisorLaunch plan{.input = in_read.get(),
                              .output = out_write.get(),
                              .error = err_write.get(),
                              .control = control_read.get(),
                              .report = report_write.get(),
                              .exec_failure = exec_write.get(),
                              .executable = executable->c_str(),
                              .cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                              .argv = argv.data(),
                              .envp = envp.data(),
                              .scratch = scratch.data(),
                              .scratch_size = scratch.size()};
  const pid_t supervisor = ::fork();
  if (supervisor < 0) return std::unexpected(errno);
  if (supervisor == 0) supervise(plan);
  out_write.reset();
  err_write.reset();
  exec_write.reset();
  control_read.reset();
  report_write.reset();
  in_read.reset();

  // The supervisor is this process's child, and only its own status is
  // waited for: no other child's exit is taken.
  launched.run = std::make_unique<Run>(supervisor, std::move(control_write), std::move(report_read));
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_read.get(), &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    launched.run->end();
    return std::unexpected(exec_errno);
  }
  return launched;
}

}  // namespace

std::expected<ChildOutput, CodeError> run_child(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& path, const RunLimits& limits) {
  return run_child(ChildSpec{.program = program, .args = args, .path = path}, limits);
}

std::expected<ChildOutput, CodeError> run_child(ChildSpec spec, const RunLimits& limits) {
  spec.input_pipe = false;
  spec.capture_output = true;
  auto launched = launch(spec);
  if (!launched) return std::unexpected(CodeError::io(launched.error()));
  Run& run = *launched->run;
  Fd& out_read = launched->output;
  Fd& err_read = launched->error;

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

struct SupervisedChild::State {
  Launched launched;
  pid_t pid = 0;
};

SupervisedChild::SupervisedChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
SupervisedChild::SupervisedChild(SupervisedChild&&) noexcept = default;
SupervisedChild& SupervisedChild::operator=(SupervisedChild&& other) noexcept {
  if (this != &other) {
    (void)end();
    state_ = std::move(other.state_);
  }
  return *this;
}
SupervisedChild::~SupervisedChild() { (void)end(); }

std::expected<SupervisedChild, CodeError> SupervisedChild::start(const ChildSpec& spec) {
  auto launched = launch(spec);
  if (!launched) return std::unexpected(CodeError::io(launched.error()));
  auto state = std::make_unique<State>(State{std::move(*launched), 0});
  state->pid = state->launched.run->interpreter();
  return SupervisedChild(std::move(state));
}

pid_t SupervisedChild::pid() const { return state_ ? state_->pid : 0; }
int SupervisedChild::input() const { return state_ ? state_->launched.input.get() : -1; }
void SupervisedChild::close_input() {
  if (state_) state_->launched.input.reset();
}
int SupervisedChild::output() const { return state_ ? state_->launched.output.get() : -1; }
int SupervisedChild::error() const { return state_ ? state_->launched.error.get() : -1; }
int SupervisedChild::report() const { return state_ && state_->launched.run ? state_->launched.run->report_fd() : -1; }
void SupervisedChild::read_report() {
  if (state_ && state_->launched.run && !state_->launched.run->reported()) state_->launched.run->read_report();
}

bool SupervisedChild::exited() {
  if (!state_ || !state_->launched.run) return true;
  Run& run = *state_->launched.run;
  while (!run.reported()) {
    pollfd fd{run.report_fd(), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) return false;
    run.read_report();
  }
  return true;
}

std::optional<int> SupervisedChild::end() {
  if (!state_ || !state_->launched.run) return std::nullopt;
  state_->launched.input.reset();
  const auto status = state_->launched.run->end();
  state_->launched.run.reset();
  state_->launched.output.reset();
  state_->launched.error.reset();
  return status;
}

namespace {

// SIGPIPE held back on this thread for as long as it lives, so that a
// write to a child that has gone fails with EPIPE instead of ending the
// program; one raised meanwhile is taken before the mask goes back.
class BrokenPipeQuiet {
 public:
  BrokenPipeQuiet() {
    sigset_t pipe_only;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before_);
  }
  BrokenPipeQuiet(const BrokenPipeQuiet&) = delete;
  BrokenPipeQuiet& operator=(const BrokenPipeQuiet&) = delete;
  ~BrokenPipeQuiet() {
    sigset_t pipe_only;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    const timespec none{};
    while (::sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t before_{};
};

}  // namespace

std::expected<ChildOutput, RunFailure> run_with_input(ChildSpec spec, std::string_view input,
                                                      std::chrono::milliseconds timeout, std::size_t max_output) {
  spec.input_pipe = true;
  spec.capture_output = true;
  auto started = SupervisedChild::start(spec);
  if (!started) return std::unexpected(RunFailure{RunFailure::Stage::Start, started.error().os_error().value()});
  SupervisedChild& child = *started;
  const BrokenPipeQuiet quiet;
  ::fcntl(child.input(), F_SETFL, ::fcntl(child.input(), F_GETFL) | O_NONBLOCK);
  if (input.empty()) child.close_input();

  ChildOutput result;
  std::size_t written = 0;
  // The limit counts again from the moment the child has its whole input.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  // Until the child has ended and both outputs are read to their end; the
  // outputs are drained all along, so that a child that writes more than a
  // pipe holds before it reads its input (or ends) is never stuck on it.
  while (out_open || err_open || !child.exited()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (child.exited() && child.input() < 0) break;  // a writer outside the run holds an output
      child.end();
      return std::unexpected(RunFailure{RunFailure::Stage::Timeout});
    }
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    pollfd fds[4] = {{out_open ? child.output() : -1, POLLIN, 0},
                     {err_open ? child.error() : -1, POLLIN, 0},
                     {child.report(), POLLIN, 0},
                     {child.input(), POLLOUT, 0}};
    const int ready = ::poll(fds, 4, wait_ms);
    if (ready < 0 && errno != EINTR) {
      const int error = errno;
      child.end();
      return std::unexpected(RunFailure{RunFailure::Stage::Wait, error});
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) out_open = drain(child.output(), result.out, max_output);
    if (fds[1].revents != 0) err_open = drain(child.error(), result.err, max_output);
    if (fds[2].revents != 0) child.read_report();
    if (fds[3].revents != 0) {
      const ssize_t n = ::write(child.input(), input.data() + written, input.size() - written);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        const int error = errno;
        child.end();
        return std::unexpected(RunFailure{RunFailure::Stage::Input, error});
      }
      if (n > 0) written += static_cast<std::size_t>(n);
      if (written == input.size()) {
        child.close_input();
        deadline = std::chrono::steady_clock::now() + timeout;
      }
    }
  }
  // Gone before it took the whole input: as a write to a closed pipe.
  if (child.input() >= 0) {
    child.end();
    return std::unexpected(RunFailure{RunFailure::Stage::Input, EPIPE});
  }
  const auto status = child.end();
  if (!status) return std::unexpected(RunFailure{RunFailure::Stage::Wait, ECHILD});
  result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  result.success = WIFEXITED(*status) && result.exit_code == 0;
  return result;
}

}  // namespace tavrel_lib::code::executor
