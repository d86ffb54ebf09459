#include "refusal_log.h"

#include <fmt/format.h>

#include "orvane_utils/log.h"

namespace tvl_loopback {

namespace {

std::string whose(Refusal reason, uid_t user) {
  switch (reason) {
    case Refusal::kOtherUser: return fmt::format("of user {}", user);
    case Refusal::kUnknownUser: return "whose user could not be told";
    case Refusal::kUserLimit: return fmt::format("of user {} over its limit", user);
    case Refusal::kLimit: return "over the limit";
  }
  return {};
}

}  // namespace

// Ends the window's minute: its count is told and a new minute begins,
// or it is dropped when the minute had no refusals after its line. False
// when dropped.
bool RefusalLog::roll(const std::pair<Refusal, uid_t>& key, Window& window, TimePoint now) {
  if (window.more == 0) return false;
  orvane_utils::log::warn(target_, "{} refused {} more connection{} {} in the last minute", tag_, window.more,
                          window.more == 1 ? "" : "s", whose(key.first, key.second));
  window = Window{now, 0};
  return true;
}

void RefusalLog::refused(Refusal reason, uid_t user, std::string_view peer, std::string_view detail, TimePoint now) {
  const std::pair key{reason, user};
  auto it = windows_.find(key);
  // A minute over that no flush has seen yet ends here.
  if (it != windows_.end() && now - it->second.start >= kInterval && !roll(key, it->second, now)) {
    windows_.erase(it);
    it = windows_.end();
  }
  if (it != windows_.end()) {
    ++it->second.more;
    return;
  }
  windows_.emplace(key, Window{now, 0});
  orvane_utils::log::warn(target_, "{} refusing {}: {}", tag_, peer, detail);
}

bool RefusalLog::flush(TimePoint now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < kInterval || roll(it->first, it->second, now)) {
      ++it;
    } else {
      it = windows_.erase(it);
    }
  }
  return !windows_.empty();
}

}  // namespace tvl_loopback
