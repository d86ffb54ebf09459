#include "keyhook/headless_hook.h"

#include <cerrno>

#include "delivery.h"
#include "orvane_utils/log.h"
#include "posting_rules.h"

namespace keyhook {
namespace {

constexpr std::string_view kTarget = "keyhook::headless";

bool is_key_event(const HookEventKind& kind) {
  return std::holds_alternative<KeyPress>(kind) || std::holds_alternative<KeyRelease>(kind);
}

}  // namespace

std::expected<void, HookListenError> HeadlessHook::listen(HookCallback callback) {
  std::unique_lock lock(mutex_);
  if (!trusted_) {
    orvane_utils::log::warn(kTarget, "[Keyhook] not trusted: refusing to listen");
    return std::unexpected(HookListenError{HookListenError::Kind::EventTapError});
  }
  if (listening_) {
    return std::unexpected(HookListenError{HookListenError::Kind::KeyHookError, EBUSY});
  }
  listening_ = true;
  keyboard_only_ = keyboard_only();
  callback_ = std::move(callback);
  orvane_utils::log::info(kTarget, "[Keyhook] headless listener started{}",
                          keyboard_only_ ? " (keys only)" : "");
  changed_.notify_all();
  changed_.wait(lock, [&] { return stop_requested_ && !delivering_; });

  listening_ = false;
  stop_requested_ = false;
  queue_.clear();
  // Destroyed outside the lock: what the callback holds may call back in.
  HookCallback finished = std::move(callback_);
  callback_ = nullptr;
  changed_.notify_all();
  lock.unlock();
  orvane_utils::log::info(kTarget, "[Keyhook] headless listener stopped");
  return {};
}

void HeadlessHook::stop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  changed_.notify_all();
}

std::expected<void, SimulateError> HeadlessHook::simulate(const HookEventKind& kind) {
  if (!postable(kind)) return std::unexpected(SimulateError{});
  std::unique_lock lock(mutex_);
  simulated_.push_back(kind);
  track_modifiers(kind);
  if (listening_ && !stop_requested_ && (!keyboard_only_ || is_key_event(kind))) {
    enqueue_and_deliver(
        lock, HookEvent{.kind = kind, .time = std::chrono::system_clock::now(), .own = true});
  }
  return {};
}

void HeadlessHook::track_modifiers(const HookEventKind& kind) {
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
  if (const auto* press = std::get_if<KeyPress>(&kind)) modifiers_down_ |= bit(press->key);
  if (const auto* release = std::get_if<KeyRelease>(&kind)) modifiers_down_ &= ~bit(release->key);
}

bool HeadlessHook::modifiers_held() {
  std::lock_guard lock(mutex_);
  return modifiers_down_ != 0;
}

bool HeadlessHook::trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

void HeadlessHook::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

bool HeadlessHook::feed(const HookEvent& event) {
  std::unique_lock lock(mutex_);
  track_modifiers(event.kind);
  if (!listening_ || stop_requested_) return false;
  if (keyboard_only_ && !is_key_event(event.kind)) return false;
  return enqueue_and_deliver(lock, event);
}

bool HeadlessHook::enqueue_and_deliver(std::unique_lock<std::mutex>& lock, const HookEvent& event) {
  queue_.push_back(event);
  // One deliverer at a time keeps the callback from running twice at once
  // or re-entering itself; whoever delivers drains what others queued.
  if (delivering_) return true;
  delivering_ = true;
  while (!queue_.empty() && !stop_requested_) {
    const HookEvent next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // `callback_` is not replaced while a delivery runs: `listen` waits for
    // it before it lets go of the callback.
    deliver(callback_, next);
    lock.lock();
  }
  delivering_ = false;
  changed_.notify_all();
  return true;
}

bool HeadlessHook::wait_until_listening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return listening_; });
}

std::vector<HookEventKind> HeadlessHook::simulated() const {
  std::lock_guard lock(mutex_);
  return simulated_;
}

void HeadlessHook::clear_simulated() {
  std::lock_guard lock(mutex_);
  simulated_.clear();
}

}  // namespace keyhook
