#pragma once

// The in-memory hook for tests and machines without a display. Tests play
// the user with `feed` and read what the program posted with `simulated`.
// What the program posts is also handed to the listener, marked `own`, as a
// desktop would. It follows the X11 hook's rules on what can be posted.
// Tests read what the application in front received, in order, with
// `application_input`: while a key hold runs, the keys fed wait, and reach
// the listener and the application when the last hold is released.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold_user_keys() override;
  // What `set_keyboard` was given answers, else nothing (no keyboard).
  std::optional<std::vector<std::string>> texts_typed(std::span<const KeyStroke> strokes) override;

  // The keyboard `texts_typed` reads: the text one stroke types on it.
  // Empty: none to ask, as before the first call.
  void set_keyboard(std::function<std::string(const KeyStroke&)> keyboard);

  // While trust is denied, `trusted` answers false and `listen` fails with
  // EventTapError.
  void set_trusted(bool trusted);

  // While holds are refused, `hold_user_keys` fails with KeyboardTaken, as
  // when another program holds the keyboard.
  void refuse_holds(bool refused);

  // The user's keys typed between the event the next hold is taken for and
  // the moment it takes effect: the next `hold_user_keys` hands them to the
  // application at once, not to the listener, and its hold answers their
  // text from `take_slipped` (see `KeyHold`).
  void slip_in_before_next_hold(std::vector<HookEvent> keys);

  // The user's input: hands `event` to the application in front and to the
  // listener. Returns false, delivering nothing to the listener, when no
  // `listen` runs or when it is a mouse event and the listener observes
  // keys only. The callback runs on the calling thread before `feed`
  // returns, unless a delivery is already in progress (another thread's, or
  // this callback's own feed or simulate): then the event is queued and
  // delivered right after, in order. A key event fed while a hold runs is
  // kept (true) and delivered when the hold ends, on the releasing thread.
  bool feed(const HookEvent& event);

  // Waits until a `listen` is running; false on time-out.
  bool wait_until_listening(std::chrono::milliseconds timeout);
  // Waits until the listener has been handed every event fed and every key
  // given back so far (a delivery on another thread, a release's keys on
  // their way back, have ended); false on time-out.
  bool wait_until_delivered(std::chrono::milliseconds timeout);

  // Every kind posted through `simulate`, in order.
  std::vector<HookEventKind> simulated() const;
  void clear_simulated();

  // Every event the application in front received, the user's and the
  // program's (`own`), in the order it received them.
  std::vector<HookEvent> application_input() const;
  // Whether a key hold runs.
  bool holding() const;

  // What the hook knows; its holds share it.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace keyhook
