#pragma once

// Holds the user's keys on X11: an XInput 2 grab of every keyboard except
// the XTEST ones, on a connection of its own. The program's own input comes
// through an XTEST keyboard, so it still reaches the application in front,
// while the keys of the real keyboards come to this connection only (a
// recording does not see them either). Releasing ungrabs and posts the kept
// keys again on the keyboard they came from, through this connection, which
// the listener does not count as the program's: the listener and the
// application see them then, as typed by the user.

#include <expected>
#include <memory>
#include <string>

#include "keyhook/hook.h"

namespace keyhook::x11 {

class KeyHolder {
 public:
  explicit KeyHolder(std::string display_name);
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  // Safe from any thread. Connects on first use (and again after a failed
  // attempt).
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace keyhook::x11
