#include "tavrel_lib/logs/retention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "log_file_name.h"
#include "orvane_utils/log.h"
#include "orvane_utils/log_open_file.h"

namespace tavrel_lib::logs::retention {
namespace {

constexpr std::string_view kTarget = "orvane_utils::log::retention";

struct Instant {
  std::int64_t seconds;
  std::int64_t nanos;  // 0 to 999,999,999
  auto operator<=>(const Instant&) const = default;
};

// `now - max_age` to the nanosecond; the epoch itself when that falls out
// of range.
Instant cut_off(std::chrono::system_clock::time_point now, std::chrono::nanoseconds max_age) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t cut_ns = 0;
  if (__builtin_sub_overflow(now_ns, max_age.count(), &cut_ns)) return {0, 0};
  std::int64_t secs = cut_ns / 1'000'000'000;
  std::int64_t nanos = cut_ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  return {secs, nanos};
}

}  // namespace

std::uint32_t cleanup_dir(const std::filesystem::path& dir, std::chrono::nanoseconds max_age,
                          std::chrono::system_clock::time_point now) {
  const Instant stale_before = cut_off(now, max_age);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint32_t removed = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!has_log_extension(path.filename())) continue;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (Instant{st.st_mtim.tv_sec, st.st_mtim.tv_nsec} >= stale_before) continue;
    if (orvane_utils::log::writes_into(path)) continue;
    if (::unlink(path.c_str()) != 0) continue;
    ++removed;
    orvane_utils::log::info(kTarget, "[LogRetention] Removed stale log: {:?}", path.string());
  }
  if (removed != 0) {
    orvane_utils::log::info(kTarget, "[LogRetention] Removed {} stale log(s) from {:?}", removed,
                            dir.string());
  }
  return removed;
}

std::uint32_t cleanup_dir(const std::filesystem::path& dir, std::chrono::nanoseconds max_age) {
  return cleanup_dir(dir, max_age, std::chrono::system_clock::now());
}

struct PeriodicCleanup::Impl {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread;
};

PeriodicCleanup::PeriodicCleanup(std::vector<std::filesystem::path> dirs, std::chrono::nanoseconds max_age,
                                 std::chrono::nanoseconds interval)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->thread = std::jthread([impl = impl_.get(), dirs = std::move(dirs), max_age,
                                  interval](std::stop_token stop) {
      for (;;) {
        {
          // Nothing but the stop wakes it before the interval is over.
          std::unique_lock lock(impl->mutex);
          (void)impl->wake.wait_for(lock, stop, interval, [] { return false; });
          if (stop.stop_requested()) return;
        }
        for (const auto& dir : dirs) cleanup_dir(dir, max_age);
      }
    });
  } catch (const std::system_error& e) {
    orvane_utils::log::warn(kTarget, "[LogRetention] Periodic clean-up not started: {}", e.what());
  }
}

// The jthread's own destruction asks it to stop (waking the wait) and joins.
PeriodicCleanup::~PeriodicCleanup() = default;

std::unique_ptr<PeriodicCleanup> start_log_retention(const std::filesystem::path& log_dir) {
  cleanup_dir(log_dir, kMaxAge);
  return std::make_unique<PeriodicCleanup>(std::vector<std::filesystem::path>{log_dir}, kMaxAge, kInterval);
}

}  // namespace tavrel_lib::logs::retention
