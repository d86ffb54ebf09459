#include "fillin_core/tabstops.h"

#include <algorithm>

namespace fillin_core::tabstops {

namespace {

std::uint64_t distance(const TabstopSession& s, std::uint64_t from, std::uint64_t to) {
  const auto a = s.tabstops[from];
  const auto b = s.tabstops[to];
  return a > b ? a - b : 0;
}

// Moves the session one stop on; false when it was at its last stop.
bool advance(TabstopSession& s, std::uint64_t& right_moves) {
  const auto old = s.current_index;
  s.current_index = old + 1;
  if (s.current_index >= s.tabstops.size()) return false;
  right_moves = distance(s, old, s.current_index);
  return true;
}

}  // namespace

TabstopSessions::TabstopSessions(NowFn now) : now_(std::move(now)) {}

Activation TabstopSessions::activate(std::vector<std::uint64_t> tabstops) {
  Activation out;
  if (tabstops.empty()) return out;
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  const auto before = sessions_.size();
  std::erase_if(sessions_, [&](const TabstopSession& s) {
    const auto age = now > s.created_at
                         ? std::chrono::duration_cast<std::chrono::seconds>(now - s.created_at)
                         : std::chrono::seconds(0);
    return age.count() > kExpirySeconds;
  });
  out.expired_removed = before - sessions_.size();
  out.left_moves = tabstops.front();
  sessions_.push_back(TabstopSession{std::move(tabstops), now, 0});
  return out;
}

Jump TabstopSessions::jump_to_next() {
  const std::lock_guard lock(mutex_);
  if (sessions_.empty()) return {};
  std::uint64_t moves = 0;
  if (advance(sessions_.back(), moves)) return {Jump::Kind::Next, moves};
  sessions_.pop_back();
  if (sessions_.empty()) return {Jump::Kind::Completed, 0};
  if (advance(sessions_.back(), moves)) return {Jump::Kind::OuterNext, moves};
  sessions_.pop_back();
  return {Jump::Kind::OuterCompleted, 0};
}

bool TabstopSessions::empty() const {
  const std::lock_guard lock(mutex_);
  return sessions_.empty();
}

std::vector<TabstopSession> TabstopSessions::sessions() const {
  const std::lock_guard lock(mutex_);
  return sessions_;
}

}  // namespace fillin_core::tabstops
