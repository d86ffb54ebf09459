#include "tavrel_lib/keyboard/pacer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrel_lib::keyboard {
namespace {

class RealPacer final : public Pacer {
 public:
  ~RealPacer() override { shutdown(); }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  void run_later(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      task();
      return;
    }
    tasks_.emplace(std::make_pair(now() + delay, sequence_++), std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    changed_.notify_all();
  }

  void shutdown() override {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      thread = std::move(thread_);
      changed_.notify_all();
    }
    if (thread.joinable()) thread.join();
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

  // Runs each task when it is due; once stopped, runs what is left at once.
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (tasks_.empty()) {
        if (stopped_) return;
        changed_.wait(lock);
        continue;
      }
      auto first = tasks_.begin();
      if (!stopped_ && first->first.first > now()) {
        changed_.wait_until(lock, first->first.first);
        continue;
      }
      auto task = std::move(first->second);
      tasks_.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, std::function<void()>> tasks_;
  std::uint64_t sequence_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Pacer> make_real_pacer() { return std::make_unique<RealPacer>(); }

}  // namespace tavrel_lib::keyboard
