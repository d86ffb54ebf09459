// The crash log's handlers. The signal half runs inside a signal handler of
// a thread that may hold the allocator's or the time zone's lock, so it
// only makes async-signal-safe calls: no allocation, no stdio, no
// localtime. What it needs (the file's folder, the time zone's offsets,
// glibc's unwinder) is made ready when the hook is installed, and it
// formats into a fixed buffer on its own stack.
#include "tavrel_lib/logs/panic.h"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>

#include "local_time.h"
#include "orvane_utils/located_error.h"
#include "write_all.h"

namespace tavrel_lib::logs {
namespace {

struct FatalSignal {
  int number;
  const char* name;
  const char* what;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory access"}, {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic fault"},        {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "aborted"},
};
constexpr std::size_t kSignalCount = std::size(kFatalSignals);
constexpr int kMaxFrames = 64;
constexpr char kFileName[] = "/panic.log";

// Process-wide, written only under `g_install` before the handlers that
// read it are installed; the handlers only read.
char g_dir[PATH_MAX - sizeof kFileName];
std::atomic<bool> g_dir_set{false};
// How many times the hook was installed: each installation writes its own
// block, as stacked handlers would.
std::atomic<int> g_installs{0};
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous[kSignalCount];
// The local offset from UTC over the years ahead, worked out when the hook
// is installed: the signal handler cannot ask the time zone itself, and a
// program that runs across a daylight-saving change must still stamp its
// crash in the local time of that moment. Each change holds from its
// instant to the next one's; the first holds before every other. Two
// tables, so that a later installation fills one while a handler may read
// the other.
struct OffsetChange {
  long long from;  // seconds since the epoch
  long offset;     // seconds east of UTC
};
struct OffsetTable {
  static constexpr std::size_t kCapacity = 64;
  OffsetChange changes[kCapacity];
  std::size_t count = 0;
};
OffsetTable g_offsets[2];
std::atomic<int> g_active_offsets{-1};
// Set once a terminate handler has written its block: the abort that ends
// it must not write a second one.
std::atomic<bool> g_terminating{false};
std::mutex g_install;

// Text built in place, cut at the buffer's end.
class Line {
 public:
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(const char* text, std::size_t n) {
    n = std::min(n, sizeof data_ - size_);
    std::memcpy(data_ + size_, text, n);
    size_ += n;
  }
  void add_number(unsigned long long value, int width, unsigned base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < 32);
    while (n < width && n < 32) digits[n++] = '0';
    while (n > 0) add(&digits[--n], 1);
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char data_[512];
  std::size_t size_ = 0;
};

long offset_at(std::time_t t) {
  std::tm local{};
  return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

// The offsets from `now` on for about ten years: the zone's rules read day
// by day, each change found to the second.
void build_offset_table(OffsetTable& table, std::time_t now) {
  constexpr std::time_t kDay = 86400;
  constexpr int kDays = 3660;
  table.count = 0;
  long current = offset_at(now);
  table.changes[table.count++] = {LLONG_MIN, current};
  std::time_t before = now;
  for (int day = 1; day <= kDays && table.count < OffsetTable::kCapacity; ++day) {
    const std::time_t after = now + day * kDay;
    const long next = offset_at(after);
    if (next != current) {
      // The first second of the new offset lies in (before, after].
      std::time_t old_side = before, new_side = after;
      while (new_side - old_side > 1) {
        const std::time_t middle = old_side + (new_side - old_side) / 2;
        if (offset_at(middle) == current) {
          old_side = middle;
        } else {
          new_side = middle;
        }
      }
      table.changes[table.count++] = {static_cast<long long>(new_side), next};
      current = next;
    }
    before = after;
  }
}

void refresh_utc_offsets() {
  const int next = g_active_offsets.load() == 0 ? 1 : 0;
  build_offset_table(g_offsets[next], std::time(nullptr));
  g_active_offsets.store(next, std::memory_order_release);
}

// The offset in force at `instant`. Async-signal-safe.
long utc_offset_at(long long instant) {
  const int active = g_active_offsets.load(std::memory_order_acquire);
  if (active < 0) return 0;
  const OffsetTable& table = g_offsets[active];
  long offset = table.changes[0].offset;
  for (std::size_t i = 1; i < table.count && table.changes[i].from <= instant; ++i) offset = table.changes[i].offset;
  return offset;
}

// "%Y-%m-%d %H:%M:%S.mmm" of the current local time, from the
// civil-from-days calendar arithmetic (no library call that locks).
void add_stamp(Line& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + utc_offset_at(now.tv_sec);
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  line.add_number(static_cast<unsigned long long>(year), 4);
  line.add("-");
  line.add_number(static_cast<unsigned long long>(month), 2);
  line.add("-");
  line.add_number(static_cast<unsigned long long>(day), 2);
  line.add(" ");
  line.add_number(static_cast<unsigned long long>(secs / 3600), 2);
  line.add(":");
  line.add_number(static_cast<unsigned long long>(secs / 60 % 60), 2);
  line.add(":");
  line.add_number(static_cast<unsigned long long>(secs % 60), 2);
  line.add(".");
  line.add_number(static_cast<unsigned long long>(now.tv_nsec / 1'000'000), 3);
}

// Opens "panic.log" in `dir` for appending, making the folder and the file
// when missing. The file descriptor, or minus the errno. Async-signal-safe.
int open_panic_log(const char* dir) {
  char path[PATH_MAX];
  const std::size_t n = std::strlen(dir);
  if (n + sizeof kFileName > sizeof path) return -ENAMETOOLONG;
  std::memcpy(path, dir, n + 1);
  // Each folder from the top down; one that exists is fine, one that is
  // not a folder shows in the open below.
  for (std::size_t i = 1; i <= n; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    const char kept = path[i];
    path[i] = '\0';
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
      const int failed = errno;
      return -failed;
    }
    path[i] = kept;
  }
  std::memcpy(path + n, kFileName, sizeof kFileName);
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return fd >= 0 ? fd : -errno;
}

const char* dir_for_handlers() { return g_dir_set.load(std::memory_order_acquire) ? g_dir : "logs"; }

// The block of a fatal signal: header and message in one write, then
// glibc's frames straight to the file, each on its own line (the last
// line's end closes the block).
void write_signal_block(const FatalSignal& fatal, const siginfo_t* info) {
  Line head;
  head.add("\n=== PANIC at ");
  add_stamp(head);
  head.add(" ===\nLocation: unknown:0:0\nMessage: Fatal signal ");
  head.add(fatal.name);
  head.add(" (");
  head.add(fatal.what);
  head.add(")");
  if (fatal.number != SIGABRT && info != nullptr) {
    head.add(" at address 0x");
    head.add_number(reinterpret_cast<std::uintptr_t>(info->si_addr), 1, 16);
  }
  head.add("\nBacktrace:\n");
  const int fd = open_panic_log(dir_for_handlers());
  if (fd < 0) return;
  if (write_all(fd, head.data(), head.size()) == 0) {
    void* frames[kMaxFrames];
    backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), fd);
  }
  ::close(fd);
}

// Hands the signal on as if this handler had never been installed.
void pass_on(std::size_t index, int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[index];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // The default action, once this handler returns: the signal stays
    // blocked until then, and a fault re-raises it anyway.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  std::size_t index = 0;
  while (index < kSignalCount && kFatalSignals[index].number != sig) ++index;
  if (index == kSignalCount) return;
  if (sig != SIGABRT || !g_terminating.load()) {
    const int blocks = g_installs.load();
    for (int i = 0; i < blocks; ++i) write_signal_block(kFatalSignals[index], info);
  }
  pass_on(index, sig, info, context);
  errno = saved_errno;
}

std::string backtrace_text() {
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  const std::unique_ptr<char*, decltype(&std::free)> names(backtrace_symbols(frames, n), &std::free);
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += '\n';
    text += names ? names.get()[i] : "?";
  }
  return text;
}

[[noreturn]] void on_terminate() {
  g_terminating.store(true);
  std::string location = "unknown:0:0";
  std::string message = "Unknown panic message";
  if (const auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const orvane_utils::LocatedError& e) {
      message = e.what();
      location = fmt::format("{}:{}:{}", e.where().file_name(), e.where().line(), e.where().column());
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& text) {
      message = text;
    } catch (const char* text) {
      if (text != nullptr) message = text;
    } catch (...) {
    }
  } else {
    message = "terminate called without an active exception";
  }
  const std::string block =
      fmt::format("\n=== PANIC at {} ===\nLocation: {}\nMessage: {}\nBacktrace:\n{}\n",
                  local_time_millis(std::chrono::system_clock::now()), location, message, backtrace_text());
  const int blocks = g_installs.load();
  for (int i = 0; i < blocks; ++i) (void)append_to_panic_log(dir_for_handlers(), block);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// A thread whose stack overflowed can only run the handler on a stack of
// its own; the installing thread (the main one) gets one unless it has one.
void give_thread_signal_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  static char stack[64 * 1024];
  stack_t ours{};
  ours.ss_sp = stack;
  ours.ss_size = sizeof stack;
  ::sigaltstack(&ours, nullptr);
}

}  // namespace

void setup_panic_hook(const std::filesystem::path& dir) {
  std::lock_guard lock(g_install);
  if (!g_dir_set.load()) {
    const std::string text = dir.empty() ? std::string(".") : dir.string();
    // A folder too long for a path leaves the default: the crash log must
    // not be written into a cut name.
    if (text.size() < sizeof g_dir) {
      std::memcpy(g_dir, text.c_str(), text.size() + 1);
      g_dir_set.store(true, std::memory_order_release);
    }
  }
  // The first backtrace loads the unwinder, which allocates: do it now,
  // not inside a signal handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  refresh_utc_offsets();

  const std::terminate_handler previous = std::set_terminate(on_terminate);
  if (previous != on_terminate) g_previous_terminate = previous;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current{};
    ::sigaction(kFatalSignals[i].number, nullptr, &current);
    const bool ours = (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_signal;
    if (!ours) g_previous[i] = current;
    struct sigaction handler{};
    handler.sa_sigaction = on_signal;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&handler.sa_mask);
    ::sigaction(kFatalSignals[i].number, &handler, nullptr);
  }
  give_thread_signal_stack();
  g_installs.fetch_add(1);
}

std::filesystem::path panic_log_dir() { return dir_for_handlers(); }

std::expected<void, std::string> append_to_panic_log(const std::filesystem::path& dir,
                                                     std::string_view block) {
  const std::string folder = dir.empty() ? std::string(".") : dir.string();
  const int fd = open_panic_log(folder.c_str());
  if (fd < 0) return std::unexpected(std::string(std::strerror(-fd)));
  // Crashes and the pages' errors may quote what the user typed: a file
  // left readable by others from an earlier version is closed to them.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    ::fchmod(fd, 0600);
  }
  const int failed = write_all(fd, block.data(), block.size());
  ::close(fd);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  return {};
}

}  // namespace tavrel_lib::logs
