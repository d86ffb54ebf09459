#include "fillin_core/tabstops.h"

#include <algorithm>
#include <mutex>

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

struct TabstopSessions::State {
  explicit State(NowFn clock) : now(std::move(clock)) {}
  const NowFn now;
  mutable std::mutex mutex;
  std::vector<TabstopSession> sessions;
};

TabstopSessions::TabstopSessions(NowFn now) : state_(std::make_unique<State>(std::move(now))) {}

TabstopSessions::~TabstopSessions() = default;

Activation TabstopSessions::activate(std::vector<std::uint64_t> tabstops) {
  Activation out;
  if (tabstops.empty()) return out;
  const std::lock_guard lock(state_->mutex);
  const auto now = state_->now();
  const auto before = state_->sessions.size();
  std::erase_if(state_->sessions, [&](const TabstopSession& s) {
    const auto age = now > s.created_at
                         ? std::chrono::duration_cast<std::chrono::seconds>(now - s.created_at)
                         : std::chrono::seconds(0);
    return age.count() > kExpirySeconds;
  });
  out.expired_removed = before - state_->sessions.size();
  out.left_moves = tabstops.front();
  state_->sessions.push_back(TabstopSession{std::move(tabstops), now, 0});
  return out;
}

Jump TabstopSessions::jump_to_next() {
  const std::lock_guard lock(state_->mutex);
  if (state_->sessions.empty()) return {};
  std::uint64_t moves = 0;
  if (advance(state_->sessions.back(), moves)) return {Jump::Kind::Next, moves};
  state_->sessions.pop_back();
  if (state_->sessions.empty()) return {Jump::Kind::Completed, 0};
  if (advance(state_->sessions.back(), moves)) return {Jump::Kind::OuterNext, moves};
  state_->sessions.pop_back();
  return {Jump::Kind::OuterCompleted, 0};
}

bool TabstopSessions::empty() const {
  const std::lock_guard lock(state_->mutex);
  return state_->sessions.empty();
}

std::vector<TabstopSession> TabstopSessions::sessions() const {
  const std::lock_guard lock(state_->mutex);
  return state_->sessions;
}

}  // namespace fillin_core::tabstops
