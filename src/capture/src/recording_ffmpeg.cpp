// ffmpeg as the MP4 exports run it: found once, started with an argument
// vector, fed frames on its standard input, its standard error drained on a
// thread of its own, always waited for.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tavrel_lib/capture/gif_export.h"
#include "tvl_capture_encode/resize.h"

namespace tavrel_lib::capture::gif_export {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kErrorBytesShown = 400;
// What is kept of ffmpeg's standard error; the rest is read and dropped.
constexpr std::size_t kErrorBytesKept = 64 * 1024;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The children being fed now, for the stop to end.
struct Running {
  std::mutex mutex;
  std::set<pid_t> pids;
};
Running& running() {
  static Running r;
  return r;
}

// A file descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Child {
  pid_t pid = -1;
  Fd input;  // its standard input, when asked for
  Fd error;  // its standard error, when asked for
};

// Starts `program` (absolute) with `args`. Without pipes the child's
// standard streams are /dev/null. The child dies with this process.
std::expected<Child, int> spawn(const fs::path& program, const std::vector<std::string>& args, bool pipes) {
  int in[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (pipes && (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    const int e = errno;
    for (int fd : {in[0], in[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(e);
  }
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls run.
  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(e);
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(pipes ? in[0] : null, 0);
    ::dup2(null, 1);
    ::dup2(pipes ? err[1] : null, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(path.c_str(), argv.data());
    const int e = errno;
    [[maybe_unused]] auto written = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_error = 0;
  const auto got = ::read(report[0], &child_error, sizeof child_error);
  ::close(report[0]);
  if (pipes) {
    ::close(in[0]);
    ::close(err[1]);
  }
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    ::waitpid(pid, nullptr, 0);
    if (pipes) {
      ::close(in[1]);
      ::close(err[0]);
    }
    return std::unexpected(child_error);
  }
  Child child{.pid = pid};
  if (pipes) {
    child.input = Fd(in[1]);
    child.error = Fd(err[0]);
  }
  return child;
}

// The status of a child that ended, as people read it.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status {}", status);
}

std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

// A bare name along $PATH, never the working folder.
std::optional<fs::path> on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs{std::string(path)};
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || !fs::path(dir).is_absolute()) continue;
    const auto candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// At most `limit` bytes of `text`, cut back to a character's start, with
// bytes that are not UTF-8 replaced.
std::string head_of_text(const std::string& text, std::size_t limit) {
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out;
  out.reserve(cut);
  std::size_t i = 0;
  while (i < cut) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= cut;
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (valid) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Writes all of `bytes`; SIGPIPE is held back on this thread, so a child
// gone early is an EPIPE error, never the end of the program.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before_);
  }
  ~SigpipeHeld() {
    // A SIGPIPE raised meanwhile is taken here, so that it does not arrive
    // once the mask is lifted.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace

FfmpegLocator::FfmpegLocator(std::vector<fs::path> fixed_places) : fixed_places_(std::move(fixed_places)) {}

std::optional<fs::path> FfmpegLocator::find() {
  std::lock_guard lock(mutex_);
  if (found_) return found_;
  if (const auto program = on_search_path("ffmpeg")) {
    if (auto child = spawn(*program, {"-version"}, false)) {
      const auto status = wait_for(child->pid);
      if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) found_ = *program;
    }
  }
  if (!found_) {
    for (const auto& place : fixed_places_) {
      std::error_code ec;
      if (fs::exists(place, ec)) {
        found_ = place;
        break;
      }
    }
  }
  return found_;
}

std::vector<std::string> ffmpeg_arguments(std::uint32_t width, std::uint32_t height, std::uint32_t rate,
                                          std::uint32_t crf, const std::string& path) {
  return {"-y",      "-f",      "rawvideo", "-pix_fmt",  "rgb24",      "-s", fmt::format("{}x{}", width, height),
          "-r",      std::to_string(rate),  "-i",        "-",          "-c:v", "libx264",
          "-crf",    std::to_string(crf),   "-preset",   "veryfast",   "-pix_fmt", "yuv420p",
          "-an",     "-movflags", "+faststart", path};
}

std::expected<void, std::string> write_mp4_with_ffmpeg(const fs::path& program, const fs::path& output,
                                                       std::uint16_t width, std::uint16_t height,
                                                       std::span<const RgbFrame> frames, std::uint32_t rate,
                                                       std::uint32_t quality) {
  const std::uint32_t even_w = width - width % 2U;
  const std::uint32_t even_h = height - height % 2U;
  const std::uint32_t rate_arg = rate == 0 ? 1 : std::min<std::uint32_t>(rate, 60);
  auto child = spawn(program, ffmpeg_arguments(even_w, even_h, rate_arg, mp4_crf(quality), output.string()), true);
  if (!child) return std::unexpected(fmt::format("Spawn ffmpeg: {}", system_text(child.error())));
  {
    std::lock_guard lock(running().mutex);
    running().pids.insert(child->pid);
  }
  std::string error_text;
  std::thread drain([fd = child->error.get(), &error_text] {
    char buffer[4096];
    while (true) {
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (error_text.size() < kErrorBytesKept) {
        error_text.append(buffer, static_cast<std::size_t>(
                                      std::min<ssize_t>(n, static_cast<ssize_t>(kErrorBytesKept - error_text.size()))));
      }
    }
  });
  std::optional<std::string> feed_error;
  {
    SigpipeHeld held;
    const std::size_t expected = std::size_t{even_w} * even_h * 3;
    for (const auto& frame : frames) {
      std::vector<std::uint8_t> resized;
      std::span<const std::uint8_t> bytes = frame.rgb;
      if (frame.rgb.size() != expected) {
        auto made = tvl_capture_encode::resize_rgb(frame.rgb, width, height, even_w, even_h);
        if (!made) {
          feed_error = std::move(made.error());
          break;
        }
        resized = std::move(*made);
        bytes = resized;
      }
      if (auto w = write_all(child->input.get(), bytes); !w) {
        feed_error = fmt::format("Write to ffmpeg: {}", system_text(w.error()));
        break;
      }
    }
    child->input.reset();
  }
  // Seen ended but not yet reaped, the child's pid cannot be reused: it
  // leaves the list of those the stop may end before it is reaped.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(running().mutex);
    running().pids.erase(child->pid);
  }
  const auto status = wait_for(child->pid);
  drain.join();
  if (!status) return std::unexpected(fmt::format("Wait ffmpeg: {}", system_text(status.error())));
  if (feed_error) return std::unexpected(std::move(*feed_error));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return std::unexpected(
        fmt::format("ffmpeg exited {}: {}", describe_status(*status), head_of_text(error_text, kErrorBytesShown)));
  }
  return {};
}

void kill_running_ffmpeg() {
  std::lock_guard lock(running().mutex);
  for (const pid_t pid : running().pids) ::kill(pid, SIGKILL);
}

}  // namespace tavrel_lib::capture::gif_export
