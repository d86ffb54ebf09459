#pragma once

// The X11 hook: RECORD listens, XTEST posts, XInput 2 holds the user's keys.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "keyhook/hook.h"
#include "x11/focus_ping.h"
#include "x11/input_method_ping.h"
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
  bool await_listening(std::chrono::milliseconds limit) override;
  std::expected<void, SimulateError> simulate(const HookEventKind& kind) override;
  std::expected<void, SimulateError> simulate_together(std::span<const HookEventKind> kinds) override;
  std::expected<std::size_t, SimulateError> erase_together(std::size_t count, KeyHold* hold) override;
  bool trusted() override;
  bool modifiers_held() override;
  std::optional<std::vector<std::string>> texts_typed(std::span<const KeyStroke> strokes) override;
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold_user_keys() override;
  void catch_up(std::chrono::milliseconds limit) override;
  FocusedAnswer ask_focused(std::chrono::milliseconds limit) override;
  bool acknowledges_input() override;
  InputTaken await_input_taken(std::chrono::milliseconds limit) override;

 private:
  // How late an event with this server time stamp is received.
  std::chrono::milliseconds lateness(std::uint32_t server_time);

  const HookOptions options_;
  XTestSimulator simulator_;
  ListenerProgress progress_;
  FocusPing ping_;  // before the holder, which asks it
  InputMethodPing input_method_;
  KeyHolder holder_;
  // Counts stop requests; readable while one is pending.
  int stop_fd_ = -1;
  int stop_fd_error_ = 0;
  std::atomic<bool> listening_{false};
  // Set once the display has shown both extensions, which it keeps while
  // it runs: the settings page asks again and again, each time over a new
  // connection until then.
  std::atomic<bool> trusted_{false};
  // The least seen difference between this machine's steady clock and the
  // server's time stamps, in milliseconds: an event received with the
  // least delay. Only the listening thread uses it.
  std::optional<std::int64_t> quickest_offset_;
};

}  // namespace keyhook::x11
