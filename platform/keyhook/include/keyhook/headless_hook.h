#pragma once

// The in-memory hook for tests and machines without a display. Tests play
// the user with `feed` and read what the program posted with `simulated`.
// What the program posts is also handed to the listener, marked `own`, as a
// desktop would. It follows the X11 hook's rules on what can be posted.

#include <chrono>
#include <memory>
#include <vector>

#include "keyhook/hook.h"

namespace keyhook {

class HeadlessHook final : public Hook {
 public:
  HeadlessHook();
  ~HeadlessHook() override;
  HeadlessHook(const HeadlessHook&) = delete;
  HeadlessHook& operator=(const HeadlessHook&) = delete;

  std::expected<void, HookListenError> listen(HookCallback callback) override;
  void stop() override;
  std::expected<void, SimulateError> simulate(const HookEventKind& kind) override;
  bool trusted() override;
  // Follows the presses and releases of Alt, AltGr, Control and Meta that
  // were fed or simulated.
  bool modifiers_held() override;

  // While trust is denied, `trusted` answers false and `listen` fails with
  // EventTapError.
  void set_trusted(bool trusted);

  // Hands `event` to the listener. Returns false, delivering nothing, when
  // no `listen` runs or when it is a mouse event and the listener observes
  // keys only. The callback runs on the calling thread before `feed`
  // returns, unless a delivery is already in progress (another thread's, or
  // this callback's own feed or simulate): then the event is queued and
  // delivered right after, in order.
  bool feed(const HookEvent& event);

  // Waits until a `listen` is running; false on time-out.
  bool wait_until_listening(std::chrono::milliseconds timeout);

  // Every kind posted through `simulate`, in order.
  std::vector<HookEventKind> simulated() const;
  void clear_simulated();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace keyhook
