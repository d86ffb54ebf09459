#include "keyhook/headless_hook.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "delivery.h"
#include "orvane_utils/log.h"
#include "posting_rules.h"

namespace keyhook {
namespace {

constexpr std::string_view kTarget = "keyhook::headless";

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
};

HeadlessHook::HeadlessHook() : state_(std::make_unique<State>()) {}
HeadlessHook::~HeadlessHook() = default;

bool HeadlessHook::State::enqueue_and_deliver(std::unique_lock<std::mutex>& lock, const HookEvent& event) {
  queue.push_back(event);
  // One deliverer at a time keeps the callback from running twice at once
  // or re-entering itself; whoever delivers drains what others queued.
  if (delivering) return true;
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
  return true;
}

std::expected<void, HookListenError> HeadlessHook::listen(HookCallback callback) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.trusted) {
    orvane_utils::log::warn(kTarget, "[Keyhook] not trusted: refusing to listen");
    return std::unexpected(HookListenError{HookListenError::Kind::EventTapError});
  }
  if (s.listening) {
    return std::unexpected(HookListenError{HookListenError::Kind::KeyHookError, EBUSY});
  }
  s.listening = true;
  s.keyboard_only = keyboard_only();
  s.callback = std::move(callback);
  orvane_utils::log::info(kTarget, "[Keyhook] headless listener started{}",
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
  orvane_utils::log::info(kTarget, "[Keyhook] headless listener stopped");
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
  track_modifiers(s.modifiers_down, kind);
  if (s.listening && !s.stop_requested && (!s.keyboard_only || is_key_event(kind))) {
    s.enqueue_and_deliver(
        lock, HookEvent{.kind = kind, .time = std::chrono::system_clock::now(), .own = true});
  }
  return {};
}

bool HeadlessHook::modifiers_held() {
  auto& s = *state_;
  std::lock_guard lock(s.mutex);
  return s.modifiers_down != 0;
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
  track_modifiers(s.modifiers_down, event.kind);
  if (!s.listening || s.stop_requested) return false;
  if (s.keyboard_only && !is_key_event(event.kind)) return false;
  return s.enqueue_and_deliver(lock, event);
}

bool HeadlessHook::wait_until_listening(std::chrono::milliseconds timeout) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, timeout, [&] { return s.listening; });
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
