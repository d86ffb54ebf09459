#pragma once

// The X11 hook: RECORD listens, XTEST posts, XInput 2 holds the user's keys.

#include <atomic>

#include "keyhook/hook.h"
#include "x11/key_holder.h"
#include "x11/xtest_simulator.h"

namespace keyhook::x11 {

class X11Hook final : public Hook {
 public:
  explicit X11Hook(HookOptions options);
  ~X11Hook() override;
  X11Hook(const X11Hook&) = delete;
  X11Hook& operator=(const X11Hook&) = delete;

  std::expected<void, HookListenError> listen(HookCallback callback) override;
  void stop() override;
  std::expected<void, SimulateError> simulate(const HookEventKind& kind) override;
  bool trusted() override;
  bool modifiers_held() override;
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold_user_keys() override;

 private:
  const HookOptions options_;
  XTestSimulator simulator_;
  ListenerProgress progress_;
  KeyHolder holder_;
  // Counts stop requests; readable while one is pending.
  int stop_fd_ = -1;
  int stop_fd_error_ = 0;
  std::atomic<bool> listening_{false};
};

}  // namespace keyhook::x11
