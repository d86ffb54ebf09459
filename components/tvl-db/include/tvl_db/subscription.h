#pragma once

// The hold on one callback given to a store (`Subscriptions::on_flush`,
// `Subscriptions::on_triggers_rebuilt`, tvl_db/subscriptions.h): the store
// calls it while the subscription lives, and never again once it has
// ended. Ending it (its destruction, `reset`, or being moved over) waits
// for a call of the callback running on another thread at that moment, so
// whatever the callback reaches may go as soon as the subscription has
// ended. A callback
// may end its own subscription; its call in progress then finishes. It must
// not end one while holding a lock its callback takes, or it waits for
// ever.
//
// Movable, not copyable. Ending it is safe from any thread, also after the
// store is gone. An empty subscription (made by default, or moved from)
// holds nothing.

#include <memory>

namespace tvl_db {

namespace detail {
// One callback in a store's list; ends it for good.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual void end() = 0;
};
}  // namespace detail

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::Subscriber> subscriber)
      : subscriber_(std::move(subscriber)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      subscriber_ = std::move(other.subscriber_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Ends the subscription now; nothing when it is empty.
  void reset() {
    if (auto held = std::move(subscriber_)) held->end();
  }
  explicit operator bool() const { return subscriber_ != nullptr; }

 private:
  std::shared_ptr<detail::Subscriber> subscriber_;
};

}  // namespace tvl_db
