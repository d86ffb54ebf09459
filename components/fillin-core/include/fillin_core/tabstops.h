#pragma once

// Tab-stop sessions: after a text with cursor tokens is inserted, the caret
// goes to the first token's place and each jump key moves it to the next,
// left to right. Sessions stack (a snippet expanded at a stop of another
// pushes its own); jumps serve the newest first, then the one below it.
// Sessions older than 300 whole seconds are dropped when the next one is
// activated.
//
// This class only keeps the state and says how far the caret moves; the
// executor presses the keys, outside the lock. Thread-safe: one internal lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fillin_core::tabstops {

using Clock = std::chrono::steady_clock;
using NowFn = std::function<Clock::time_point()>;

inline constexpr std::int64_t kExpirySeconds = 300;

struct TabstopSession {
  // Characters from each stop to the end of the inserted text, largest first.
  std::vector<std::uint64_t> tabstops;
  Clock::time_point created_at{};
  std::uint64_t current_index = 0;
};

struct Activation {
  std::size_t expired_removed = 0;  // sessions dropped before this one
  std::uint64_t left_moves = 0;     // from the end of the text to the first stop
};

struct Jump {
  enum class Kind {
    NoSession,       // nothing to jump in
    Next,            // the newest session moved on
    OuterNext,       // the newest was used up and popped; the one below moved on
    Completed,       // the newest was used up and popped; none below
    OuterCompleted,  // the newest and the one below were both used up and popped
  };
  Kind kind = Kind::NoSession;
  std::uint64_t right_moves = 0;
};

class TabstopSessions {
 public:
  explicit TabstopSessions(NowFn now = [] { return Clock::now(); });
  ~TabstopSessions();
  TabstopSessions(const TabstopSessions&) = delete;
  TabstopSessions& operator=(const TabstopSessions&) = delete;

  // Drops expired sessions and pushes a new one at its first stop. An empty
  // list does nothing.
  Activation activate(std::vector<std::uint64_t> tabstops);

  // Advances the newest session (or, when it is used up, the one below it).
  Jump jump_to_next();

  bool empty() const;
  std::vector<TabstopSession> sessions() const;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace fillin_core::tabstops
