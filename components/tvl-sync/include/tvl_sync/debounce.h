#pragma once

// The data-change clock: when the local data last changed, from which the
// background sync waits out a burst of edits. Start-up makes one and feeds
// it from the store's flushes and the front end's notices; the sync reads
// it. It lives in memory only: a new process starts with no change seen.
//
// Every operation may be called from any thread at the same time; the
// stamp is one atomic word, the last writer wins.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

namespace tvl_sync::debounce {

// Whole seconds since 1970-01-01 UTC, negative before it.
using WallClock = std::function<std::int64_t()>;

// The system clock as a `WallClock`.
std::int64_t system_seconds();

// What `secs_since_last_change` answers before any change was seen: every
// debounce wait has long passed.
inline constexpr std::uint64_t kNoChangeYet = std::numeric_limits<std::uint64_t>::max();

class DataChangeClock {
 public:
  // `now` is read on every stamp and every question; the system clock when
  // empty. Tests hand in their own.
  explicit DataChangeClock(WallClock now = {});
  DataChangeClock(const DataChangeClock&) = delete;
  DataChangeClock& operator=(const DataChangeClock&) = delete;

  // Stamps the clock with the current time (0 before 1970) and logs the
  // stamp at Trace. Does nothing while an `OwnWrites` lives on the calling
  // thread: the sync's own writes are no change to sync.
  void notify_data_change();

  // Seconds from the last stamp to now; `kNoChangeYet` before any stamp;
  // 0 when the clock now reads before the stamp (set back) or before 1970.
  std::uint64_t secs_since_last_change() const;

  // The last stamp, 0 before any.
  std::uint64_t last_change() const { return stamp_.load(); }

 private:
  WallClock now_;
  std::atomic<std::uint64_t> stamp_{0};
};

// Marks the writes of the calling thread, while it lives, as the sync's own
// (a recorded baseline, a restored back-up): they stamp no clock, or every
// sync would count as a change and start the next. Nests; stays on its
// thread (a write handed to another thread is not covered).
class OwnWrites {
 public:
  OwnWrites();
  ~OwnWrites();
  OwnWrites(const OwnWrites&) = delete;
  OwnWrites& operator=(const OwnWrites&) = delete;

  // Whether one lives on the calling thread.
  static bool active();
};

}  // namespace tvl_sync::debounce
