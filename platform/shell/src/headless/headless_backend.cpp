#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/backend.h"
#include "shell/headless_window.h"

namespace shell {

void HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
}

void HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
}

bool HeadlessWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  ++focus_count_;
}

void HeadlessWindow::deliver_event(std::string_view event, std::string_view payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::string(payload)});
}

std::vector<DeliveredEvent> HeadlessWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int HeadlessWindow::focus_count() const {
  std::lock_guard lock(mutex_);
  return focus_count_;
}

namespace {

class HeadlessBackend : public Backend {
 public:
  int run() override {
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    started_ = true;
    while (true) {
      cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    tasks_.clear();
    quit_ = false;
    return code_;
  }

  void quit(int code) override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      code_ = code;
    }
    cv_.notify_all();
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  bool on_main_thread() const override {
    std::lock_guard lock(mutex_);
    return !started_ || main_thread_ == std::this_thread::get_id();
  }

  std::expected<std::shared_ptr<Window>, ShellError> create_window(
      const WindowConfig& config) override {
    return std::make_shared<HeadlessWindow>(config);
  }

  const char* name() const override { return "headless"; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  bool started_ = false;
  int code_ = 0;
  std::thread::id main_thread_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace shell
