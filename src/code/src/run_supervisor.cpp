#include "run_supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

// Everything below runs in the supervisor, a fork of a program with many
// threads: system calls only, no allocation, no locks.

namespace tavrel_lib::code::executor::detail {

namespace {

// The supervisor's descriptors, put in place right after its fork.
constexpr int kInput = 0;
constexpr int kOutput = 1;
constexpr int kError = 2;
constexpr int kControl = 3;
constexpr int kReport = 4;
constexpr int kExecFailure = 5;
constexpr int kKept = 6;
// How long the supervisor goes on ending a run's processes; one it cannot
// end (another user's now, or stuck in the kernel) is left to init then.
constexpr long long kEndLimitMs = 5000;
constexpr int kPollMs = 20;

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void write_int(int fd, int value) {
  ssize_t n = 0;
  do {
    n = ::write(fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

// A decimal number at `text`; -1 when there is none.
long parse_number(const char* text, const char* end) {
  long value = 0;
  bool any = false;
  while (text < end && *text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    any = true;
  }
  return any ? value : -1;
}

// The parent of `pid` from /proc/<pid>/stat ("pid (name) state ppid …",
// the name may hold spaces and parentheses); -1 when it cannot be read.
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t at = 6;
  for (const char* p = pid_text; *p != '\0' && at < sizeof path - 6; ++p) path[at++] = *p;
  for (const char* p = "/stat"; *p != '\0'; ++p) path[at++] = *p;
  path[at] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat);
  ::close(fd);
  if (n <= 0) return -1;
  const char* end = stat + n;
  const char* close_paren = nullptr;
  for (const char* p = stat; p < end; ++p) {
    if (*p == ')') close_paren = p;
  }
  // ") S 1234"
  if (close_paren == nullptr || end - close_paren < 5) return -1;
  return static_cast<pid_t>(parse_number(close_paren + 4, end));
}

// Sends SIGKILL to every descendant of this process that /proc shows now,
// the whole tree at once: a tree that forks faster than its top can be
// ended one generation at a time still ends.
void kill_descendants(pid_t* scratch, std::size_t size) {
  // scratch: [0, n) pids, [n, 2n) their parents; descendants are marked by
  // negating their pid's entry.
  const std::size_t room = size / 2;
  pid_t* pids = scratch;
  pid_t* parents = scratch + room;
  std::size_t count = 0;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] < '0' || name[0] > '9' || count == room) continue;
      const char* end = name;
      while (*end != '\0') ++end;
      const long pid = parse_number(name, end);
      const pid_t parent = parent_of(name);
      if (pid <= 0 || parent < 0) continue;
      pids[count] = static_cast<pid_t>(pid);
      parents[count] = parent;
      ++count;
    }
  }
  ::close(proc);

  const pid_t self = ::getpid();
  bool grew = true;
  while (grew) {
    grew = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (pids[i] < 0) continue;
      bool under = parents[i] == self;
      for (std::size_t j = 0; j < count && !under; ++j) under = pids[j] < 0 && -pids[j] == parents[i];
      if (under) {
        pids[i] = -pids[i];
        grew = true;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (pids[i] < 0) ::kill(-pids[i], SIGKILL);
  }
}

// Reaps what has ended; notes the interpreter's status.
void reap(pid_t interpreter, int& status, bool& reaped) {
  for (;;) {
    int st = 0;
    const pid_t pid = ::waitpid(-1, &st, WNOHANG);
    if (pid <= 0) return;
    if (pid == interpreter) {
      status = st;
      reaped = true;
    }
  }
}

bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Waits for a child to change state, or for the control pipe, at most a
// poll's while.
void wait_a_moment(int signals, bool with_control) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {with_control ? kControl : -1, POLLIN, 0}};
  if (::poll(fds, 2, kPollMs) > 0 && fds[0].revents != 0) {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) > 0) {
    }
  }
}

// Moves the launch's descriptors to their fixed places and closes every
// other one: descriptors of the program's other runs, which this process
// never execs to close, would keep their pipes open.
void place_descriptors(const SupervisorLaunch& launch) {
  int fds[kKept] = {launch.input, launch.output, launch.error, launch.control, launch.report, launch.exec_failure};
  for (int& fd : fds) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
  for (int i = 0; i < kKept; ++i) ::dup2(fds[i], i);
  ::syscall(SYS_close_range, static_cast<unsigned>(kKept), ~0U, 0U);
}

[[noreturn]] void start_interpreter(const SupervisorLaunch& launch, pid_t supervisor) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::_exit(127);
  ::close(kControl);
  ::close(kReport);
  ::fcntl(kExecFailure, F_SETFD, FD_CLOEXEC);
  // Ignored signals stay ignored across exec: SIGPIPE goes back to its
  // default, and nothing stays blocked.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (launch.cwd != nullptr && ::chdir(launch.cwd) != 0) {
    write_int(kExecFailure, errno);
    ::_exit(127);
  }
  ::execve(launch.executable, launch.argv, launch.envp);
  write_int(kExecFailure, errno);
  ::_exit(127);
}

}  // namespace

void supervise(const SupervisorLaunch& launch) {
  // The program's handlers are its own; here every signal does what it
  // does by default, but a broken pipe to a program that has gone.
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t children;
  ::sigemptyset(&children);
  ::sigaddset(&children, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &children, nullptr);
  // Out of the program's process group, so that a terminal's Ctrl+C ends
  // the program, and the run through the control pipe, not this first.
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  place_descriptors(launch);
  const int signals = ::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);

  const pid_t self = ::getpid();
  const pid_t interpreter = ::fork();
  if (interpreter == 0) start_interpreter(launch, self);
  if (interpreter < 0) write_int(kExecFailure, errno);
  if (interpreter > 0) ::setpgid(interpreter, interpreter);
  ::close(kInput);
  ::close(kOutput);
  ::close(kError);
  ::close(kExecFailure);
  write_int(kReport, interpreter);

  int status = -1;
  bool reaped = interpreter < 0;
  while (!reaped) {
    reap(interpreter, status, reaped);
    if (reaped) break;
    pollfd control{kControl, POLLIN, 0};
    if (::poll(&control, 1, 0) > 0) break;
    wait_a_moment(signals, true);
  }

  // The run is over: whatever is left of it goes, until nothing is.
  const long long give_up = monotonic_ms() + kEndLimitMs;
  for (;;) {
    reap(interpreter, status, reaped);
    if (!has_children() || monotonic_ms() > give_up) break;
    // Its group first: a group that forks without end is stopped in one call.
    if (!reaped && interpreter > 0) ::kill(-interpreter, SIGKILL);
    kill_descendants(launch.scratch, launch.scratch_size);
    wait_a_moment(signals, false);
  }
  write_int(kReport, status);
  ::_exit(0);
}

}  // namespace tavrel_lib::code::executor::detail
