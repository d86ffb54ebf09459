#pragma once

// Holds the user's keys on X11: an XInput 2 grab of every keyboard except
// the XTEST ones, on a connection of its own. The program's own input comes
// through an XTEST keyboard, so it still reaches the application in front,
// while the keys of the real keyboards come to this connection only (a
// recording does not see them either). Releasing ungrabs and posts the kept
// keys again on the keyboard they came from, through this connection, which
// the listener does not count as the program's: the listener and the
// application see them then, as typed by the user.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "keyhook/hook.h"

namespace keyhook::x11 {

// How many of the user's keys the listener has handled: its callback has
// returned for them. Keys given back one at a time wait for it, so that an
// abbreviation completed by one of them is matched (and holds the keys
// after it) before the next goes out.
class ListenerProgress {
 public:
  void set_listening(bool listening);
  void add();
  std::uint64_t count();
  // Until `count` reaches `target`, at most `limit`; at once while nothing
  // listens.
  void wait_for(std::uint64_t target, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  bool listening_ = false;
};

class KeyHolder {
 public:
  // `progress` outlives the holder; null: keys are given back at once.
  KeyHolder(std::string display_name, ListenerProgress* progress);
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  // Safe from any thread. Connects on first use (and again after a failed
  // attempt).
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold();
  // Connects and learns the keyboards now, so that the first hold, taken
  // the moment an abbreviation is typed, costs no more than a grab.
  void prepare();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace keyhook::x11
