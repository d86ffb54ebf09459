#include "tvl_sync/debounce.h"

#include <chrono>

#include "orvane_utils/log.h"

namespace tvl_sync::debounce {
namespace {

constexpr std::string_view kDebounceTarget = "tvl_sync::debounce";

thread_local int t_own_writes = 0;

std::uint64_t non_negative(std::int64_t seconds) { return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds); }

}  // namespace

std::int64_t system_seconds() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return duration_cast<seconds>(since).count();
}

DataChangeClock::DataChangeClock(WallClock now) : now_(now ? std::move(now) : WallClock(system_seconds)) {}

void DataChangeClock::notify_data_change() {
  if (OwnWrites::active()) return;
  const std::uint64_t stamp = non_negative(now_());
  stamp_.store(stamp);
  orvane_utils::log::trace(kDebounceTarget, "[AutoSync] Data changed, reset sync timer to {}",
                           stamp);
}

std::uint64_t DataChangeClock::secs_since_last_change() const {
  const std::uint64_t stamp = stamp_.load();
  if (stamp == 0) return kNoChangeYet;
  const std::int64_t now = now_();
  if (now < 0) return 0;
  const auto current = static_cast<std::uint64_t>(now);
  return current < stamp ? 0 : current - stamp;
}

OwnWrites::OwnWrites() { ++t_own_writes; }
OwnWrites::~OwnWrites() { --t_own_writes; }
bool OwnWrites::active() { return t_own_writes > 0; }

}  // namespace tvl_sync::debounce
