#pragma once

// The callbacks of one kind that a store calls upward (after a flush, after
// a rebuild of the trigger list), each held by its `Subscription`.
//
// A call takes the list as it stands, without a lock, so a callback may
// subscribe or end subscriptions, its own included. Each callback marks
// itself busy for the thread calling it: ending a subscription waits until
// no other thread is inside its callback, and a call that comes after the
// end skips it.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tvl_db/subscription.h"

namespace tvl_db {

template <class... Args>
class Subscribers {
 public:
  using Callback = std::function<void(Args...)>;

  // An empty callback subscribes nothing.
  Subscription add(Callback callback) const {
    if (!callback) return Subscription();
    auto entry = std::make_shared<Entry>(std::move(callback), shared_);
    shared_->change([&](List& list) { list.push_back(entry); });
    return Subscription(std::move(entry));
  }

  // Calls every callback subscribed when the call began and not ended
  // since, on this thread, in the order they subscribed. An exception of a
  // callback goes on to the caller; the callbacks after it are not called.
  void call(Args... args) const {
    const auto list = shared_->list.load();
    for (const auto& entry : *list) {
      if (!entry->enter()) continue;
      const Busy busy(*entry);
      entry->callback(args...);
    }
  }

 private:
  struct Entry;
  using List = std::vector<std::shared_ptr<Entry>>;

  struct Shared {
    // Orders the changes of the list; a call reads it without the lock.
    std::mutex mutex;
    std::atomic<std::shared_ptr<const List>> list{std::make_shared<const List>()};

    template <class Change>
    void change(Change&& change) {
      std::lock_guard lock(mutex);
      auto next = std::make_shared<List>(*list.load());
      std::forward<Change>(change)(*next);
      list.store(std::move(next));
    }
  };

  struct Entry final : detail::Subscriber {
    Entry(Callback fn, const std::shared_ptr<Shared>& list)
        : callback(std::move(fn)), owner(list) {}

    const Callback callback;
    // The list may go before the subscription does (the store closed).
    const std::weak_ptr<Shared> owner;
    std::mutex mutex;
    std::condition_variable idle;
    bool live = true;                      // under mutex
    std::vector<std::thread::id> calling;  // threads inside the callback, under mutex

    bool enter() {
      std::lock_guard lock(mutex);
      if (!live) return false;
      calling.push_back(std::this_thread::get_id());
      return true;
    }
    void leave() {
      {
        std::lock_guard lock(mutex);
        calling.erase(std::find(calling.begin(), calling.end(), std::this_thread::get_id()));
      }
      idle.notify_all();
    }

    void end() override {
      {
        std::unique_lock lock(mutex);
        live = false;
        // This thread's own call (a callback ending itself) finishes after.
        const auto self = std::this_thread::get_id();
        idle.wait(lock, [&] {
          return std::all_of(calling.begin(), calling.end(),
                             [&](std::thread::id id) { return id == self; });
        });
      }
      if (auto list = owner.lock()) {
        list->change([this](List& entries) {
          std::erase_if(entries,
                        [this](const std::shared_ptr<Entry>& e) { return e.get() == this; });
        });
      }
    }
  };

  // Leaves the callback also when it throws.
  struct Busy {
    explicit Busy(Entry& e) : entry(e) {}
    ~Busy() { entry.leave(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    Entry& entry;
  };

  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tvl_db
