#pragma once

// Test helpers: a listener on a thread of its own, owned by the test, and a
// log of the events it hands over.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "keyhook/hook.h"

namespace keyhook::test {

using namespace std::chrono_literals;

class EventLog {
 public:
  HookCallback callback() {
    return [this](const HookEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }

  // Waits until `done` holds for the events so far; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<HookEvent>&)>& done,
                  std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    return wait_until([count](const auto& events) { return events.size() >= count; }, timeout);
  }

  std::vector<HookEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HookEvent> events_;
};

// Runs `hook.listen(callback)` on its own thread; stops the hook and joins
// the thread when it goes.
class ListenThread {
 public:
  ListenThread(Hook& hook, HookCallback callback) : hook_(hook) {
    auto result = std::make_shared<std::promise<std::expected<void, HookListenError>>>();
    result_ = result->get_future();
    thread_ = std::thread([&hook, callback = std::move(callback), result] {
      result->set_value(hook.listen(callback));
    });
  }
  ~ListenThread() {
    if (thread_.joinable()) {
      hook_.stop();
      thread_.join();
    }
  }
  ListenThread(const ListenThread&) = delete;
  ListenThread& operator=(const ListenThread&) = delete;

  // The result of `listen` once it returned on its own within `timeout`.
  std::optional<std::expected<void, HookListenError>> returned(
      std::chrono::milliseconds timeout = 5s) {
    if (result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    thread_.join();
    return result_.get();
  }

  // Stops the hook and gives the result of `listen`.
  std::optional<std::expected<void, HookListenError>> stop(std::chrono::milliseconds timeout = 5s) {
    hook_.stop();
    return returned(timeout);
  }

 private:
  Hook& hook_;
  std::future<std::expected<void, HookListenError>> result_;
  std::thread thread_;
};

}  // namespace keyhook::test
