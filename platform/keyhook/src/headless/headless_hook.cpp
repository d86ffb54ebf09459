#include "keyhook/headless_hook.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "delivery.h"
#include "orvane_utils/log.h"
#include "posting_rules.h"

namespace keyhook {
namespace {

constexpr std::string_view kHeadlessTarget = "keyhook::headless";

bool is_key_event(const HookEventKind& kind) {
  return std::holds_alternative<KeyPress>(kind) || std::holds_alternative<KeyRelease>(kind);
}

void track_modifiers(int& modifiers_down, const HookEventKind& kind) {
  auto bit = [](HookKey key) -> int {
    switch (key.key()) {
      case Key::Alt: return 1;
      case Key::AltGr: return 2;
      case Key::ControlLeft: return 4;
      case Key::ControlRight: return 8;
      case Key::MetaLeft: return 16;
      case Key::MetaRight: return 32;
      default: return 0;
    }
  };
  if (const auto* press = std::get_if<KeyPress>(&kind)) modifiers_down |= bit(press->key);
  if (const auto* release = std::get_if<KeyRelease>(&kind)) modifiers_down &= ~bit(release->key);
}

}  // namespace

struct HeadlessHook::State {
  bool enqueue_and_deliver(std::unique_lock<std::mutex>& lock, const HookEvent& event);
  void deliver_queued(std::unique_lock<std::mutex>& lock);
  // The application in front receives `event` now; so does the listener,
  // when one runs and observes this kind of event.
  void reach(std::unique_lock<std::mutex>& lock, const HookEvent& event);
  bool reaches_listener(const HookEventKind& kind) const {
    return listening && !stop_requested && (!keyboard_only || is_key_event(kind));
  }
  void release_hold();
  void give_back_releases();
  std::string take_slipped();

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool trusted = true;
  bool listening = false;
  bool keyboard_only = false;
  bool stop_requested = false;
  bool delivering = false;
  HookCallback callback;
  std::deque<HookEvent> queue;
  std::vector<HookEventKind> simulated;
  int modifiers_down = 0;  // a bit per modifier key
  std::function<std::string(const KeyStroke&)> keyboard;  // of `set_keyboard`
  int holds = 0;
  bool holds_refused = false;
  std::deque<HookEvent> held;
  std::vector<HookEvent> reached;
  std::vector<HookEvent> to_slip;
  // The keys that slipped in before the current hold lead `held`; taken,
  // they are given back, else they stay where they landed.
  std::size_t slipped = 0;
  bool slip_taken = false;
  std::string slipped_text;
};

namespace {

class HeadlessKeyHold final : public KeyHold {
 public:
  explicit HeadlessKeyHold(HeadlessHook::State& state) : state_(state) {}
  ~HeadlessKeyHold() override { release(); }
  HeadlessKeyHold(const HeadlessKeyHold&) = delete;
  HeadlessKeyHold& operator=(const HeadlessKeyHold&) = delete;

  void release() override {
    if (!released_.exchange(true)) state_.release_hold();
  }
  void give_back_releases() override {
    if (!released_.load()) state_.give_back_releases();
  }
  std::string take_slipped() override { return released_.load() ? std::string() : state_.take_slipped(); }

 private:
  HeadlessHook::State& state_;
  std::atomic<bool> released_{false};
};

}  // namespace

HeadlessHook::HeadlessHook() : state_(std::make_unique<State>()) {}
HeadlessHook::~HeadlessHook() = default;

bool HeadlessHook::State::enqueue_and_deliver(std::unique_lock<std::mutex>& lock, const HookEvent& event) {
  queue.push_back(event);
  deliver_queued(lock);
  return true;
}

void HeadlessHook::State::deliver_queued(std::unique_lock<std::mutex>& lock) {
  // One deliverer at a time keeps the callback from running twice at once
  // or re-entering itself; whoever delivers drains what others queued.
  if (delivering) return;
  delivering = true;
  while (!queue.empty() && !stop_requested) {
    const HookEvent next = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    // `callback` is not replaced while a delivery runs: `listen` waits for
    // it before it lets go of the callback.
    deliver(callback, next);
    lock.lock();
  }
  delivering = false;
  changed.notify_all();
}

void HeadlessHook::State::reach(std::unique_lock<std::mutex>& lock, const HookEvent& event) {
  track_modifiers(modifiers_down, event.kind);
  reached.push_back(event);
  if (reaches_listener(event.kind)) enqueue_and_deliver(lock, event);
}

void HeadlessHook::State::give_back_releases() {
  std::unique_lock lock(mutex);
  // A release with no press of its key held before it: the key went down
  // before the hold.
  for (auto at = held.begin(); at != held.end();) {
    const auto* release = std::get_if<KeyRelease>(&at->kind);
    const bool pressed_while_held = release != nullptr && std::any_of(held.begin(), at, [&](const HookEvent& e) {
      const auto* press = std::get_if<KeyPress>(&e.kind);
      return press != nullptr && press->key == release->key;
    });
    if (release == nullptr || pressed_while_held) {
      ++at;
      continue;
    }
    const HookEvent event = std::move(*at);
    // The slipped keys are the first ones held.
    if (slipped > static_cast<std::size_t>(at - held.begin())) --slipped;
    at = held.erase(at);
    track_modifiers(modifiers_down, event.kind);
    reached.push_back(event);
    if (reaches_listener(event.kind)) queue.push_back(event);
  }
  deliver_queued(lock);
}

std::string HeadlessHook::State::take_slipped() {
  std::lock_guard lock(mutex);
  if (slip_taken || slipped_text.empty()) return {};
  slip_taken = true;
  return std::exchange(slipped_text, {});
}

void HeadlessHook::State::release_hold() {
  std::unique_lock lock(mutex);
  if (--holds > 0) return;
  if (!slip_taken) held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(slipped));
  slipped = 0;
  slip_taken = false;
  slipped_text.clear();
  // Given back one at a time, in the order typed, each handled by the
  // listener before the next: one that completes an abbreviation starts a
  // new hold, which keeps the rest. Keys fed meanwhile queue behind them.
  while (holds == 0 && !held.empty()) {
    const HookEvent event = std::move(held.front());
    held.pop_front();
    track_modifiers(modifiers_down, event.kind);
    reached.push_back(event);
    if (reaches_listener(event.kind)) {
      queue.push_back(event);
      deliver_queued(lock);
    }
  }
}

std::expected<void, HookListenError> HeadlessHook::listen(HookCallback callback) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.trusted) {
    orvane_utils::log::warn(kHeadlessTarget, "[Keyhook] not trusted: refusing to listen");
    return std::unexpected(HookListenError{HookListenError::Kind::EventTapError});
  }
  if (s.listening) {
    return std::unexpected(HookListenError{HookListenError::Kind::KeyHookError, EBUSY});
  }
  s.listening = true;
  s.keyboard_only = keyboard_only();
  s.callback = std::move(callback);
  orvane_utils::log::info(kHeadlessTarget, "[Keyhook] headless listener started{}",
                          s.keyboard_only ? " (keys only)" : "");
  s.changed.notify_all();
  s.changed.wait(lock, [&] { return s.stop_requested && !s.delivering; });

  s.listening = false;
  s.stop_requested = false;
  s.queue.clear();
  // Destroyed outside the lock: what the callback holds may call back in.
  HookCallback finished = std::move(s.callback);
  s.callback = nullptr;
  s.changed.notify_all();
  lock.unlock();
  orvane_utils::log::info(kHeadlessTarget, "[Keyhook] headless listener stopped");
  return {};
}

void HeadlessHook::stop() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.stop_requested = true;
  s.changed.notify_all();
}

std::expected<void, SimulateError> HeadlessHook::simulate(const HookEventKind& kind) {
  auto& s = *state_;
  if (!postable(kind)) return std::unexpected(SimulateError{});
  std::unique_lock lock(s.mutex);
  s.simulated.push_back(kind);
  s.reach(lock, HookEvent{.kind = kind, .time = std::chrono::system_clock::now(), .own = true});
  return {};
}

bool HeadlessHook::modifiers_held() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.modifiers_down != 0;
}

std::optional<std::vector<std::string>> HeadlessHook::texts_typed(std::span<const KeyStroke> strokes) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.keyboard) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(strokes.size());
  for (const auto& stroke : strokes) texts.push_back(s.keyboard(stroke));
  return texts;
}

void HeadlessHook::set_keyboard(std::function<std::string(const KeyStroke&)> keyboard) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.keyboard = std::move(keyboard);
}

bool HeadlessHook::trusted() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.trusted;
}

void HeadlessHook::set_trusted(bool trusted) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.trusted = trusted;
}

bool HeadlessHook::feed(const HookEvent& event) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  // Behind the keys still to be given back, too.
  if ((s.holds > 0 || !s.held.empty()) && is_key_event(event.kind)) {
    s.held.push_back(event);
    return true;
  }
  const bool to_listener = s.reaches_listener(event.kind);
  s.reach(lock, event);
  return to_listener;
}

std::expected<std::unique_ptr<KeyHold>, HoldError> HeadlessHook::hold_user_keys() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.holds_refused) return std::unexpected(HoldError{HoldError::Kind::KeyboardTaken});
  if (!s.to_slip.empty()) {
    for (const HookEvent& event : s.to_slip) {
      track_modifiers(s.modifiers_down, event.kind);
      s.reached.push_back(event);
      if (std::holds_alternative<KeyPress>(event.kind) && event.name) s.slipped_text += *event.name;
    }
    s.held.insert(s.held.begin(), s.to_slip.begin(), s.to_slip.end());
    s.slipped = s.to_slip.size();
    s.slip_taken = false;
    s.to_slip.clear();
  }
  ++s.holds;
  return std::make_unique<HeadlessKeyHold>(s);
}

void HeadlessHook::slip_in_before_next_hold(std::vector<HookEvent> keys) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.to_slip = std::move(keys);
}

void HeadlessHook::refuse_holds(bool refused) {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.holds_refused = refused;
}

std::vector<HookEvent> HeadlessHook::application_input() const {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.reached;
}

bool HeadlessHook::holding() const {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.holds > 0;
}

bool HeadlessHook::wait_until_listening(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return s.listening; });
}

bool HeadlessHook::wait_until_delivered(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout,
                            [&] { return !s.delivering && s.queue.empty() && (s.holds > 0 || s.held.empty()); });
}

std::vector<HookEventKind> HeadlessHook::simulated() const {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.simulated;
}

void HeadlessHook::clear_simulated() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  s.simulated.clear();
}

}  // namespace keyhook
