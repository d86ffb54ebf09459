#pragma once

// A stage outside the expansion engine that sees every key press and
// release before the engine does anything with it (voice input's
// push-to-talk keys). It is called on the engine's thread, one key at a
// time, so it must never wait for the main loop; a key it consumes still
// reaches the application.

#include "keyhook/key.h"

namespace tavrel_lib::keyboard::listener {

class KeyInterceptor {
 public:
  virtual ~KeyInterceptor() = default;
  // True when it consumed the key: the engine does no more with it.
  virtual bool intercept_press(keyhook::HookKey key) = 0;
  virtual bool intercept_release(keyhook::HookKey key) = 0;
};

}  // namespace tavrel_lib::keyboard::listener
