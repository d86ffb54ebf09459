#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/app.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// The headless back end, counting the tasks posted to it: a test that stops
// the loop must know the task it means to have dropped is already queued.
class CountingBackend : public Backend {
 public:
  void post(std::function<void()> task) override {
    inner_->post(std::move(task));
    {
      std::lock_guard lock(mutex_);
      ++posted_;
    }
    posted_changed_.notify_all();
  }
  int posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  void wait_for_posts(int count) {
    std::unique_lock lock(mutex_);
    posted_changed_.wait(lock, [&] { return posted_ >= count; });
  }

  int run() override { return inner_->run(); }
  void quit(int code) override { inner_->quit(code); }
  bool on_main_thread() const override { return inner_->on_main_thread(); }
  std::expected<std::shared_ptr<Window>, ShellError> create_window(
      const WindowConfig& config) override {
    return inner_->create_window(config);
  }
  void attach(PageHost& host, tvl_runtime::Runtime& runtime) override { inner_->attach(host, runtime); }
  void set_default_icon(const RgbaImage& icon) override { inner_->set_default_icon(icon); }
  void register_scheme(const std::string& scheme) override { inner_->register_scheme(scheme); }
  std::vector<MonitorInfo> monitors() override { return inner_->monitors(); }
  WindowGeometry cursor_position() override { return inner_->cursor_position(); }
  std::string theme() override { return inner_->theme(); }
  void set_theme(std::optional<std::string> theme) override { inner_->set_theme(std::move(theme)); }
  Tray& tray() override { return inner_->tray(); }
  std::unique_ptr<Tray> create_tray(const std::string& id) override {
    return inner_->create_tray(id);
  }
  GlobalShortcuts& shortcuts() override { return inner_->shortcuts(); }
  Notifier& notifier() override { return inner_->notifier(); }
  Dialogs& dialogs() override { return inner_->dialogs(); }
  const char* name() const override { return inner_->name(); }

 private:
  const std::unique_ptr<Backend> inner_ = make_headless_backend();
  mutable std::mutex mutex_;
  std::condition_variable posted_changed_;
  int posted_ = 0;
};

// Tasks here own what they touch (a shared counter), as the contract asks:
// a task that runs after its wait ended must not reach into a gone frame.
using Runs = std::shared_ptr<std::atomic<int>>;

class MainThreadWaitTest : public testing::Test {
 protected:
  void start_loop() {
    loop_ = std::thread([this] { app_.run(); });
    app_.run_on_main_thread([this] { started_.set_value(); });
    started_.get_future().wait();
  }
  void stop_loop() {
    app_.exit(0);
    loop_.join();
  }
  // Keeps the main loop inside one task until `release_loop`.
  void block_loop() {
    app_.run_on_main_thread([this, released = release_.get_future().share()] {
      entered_.set_value();
      released.wait();
    });
    entered_.get_future().wait();
  }
  void release_loop() { release_.set_value(); }

  std::unique_ptr<CountingBackend> owned_ = std::make_unique<CountingBackend>();
  CountingBackend& backend_ = *owned_;
  App app_{std::move(owned_), tvl_runtime::global()};
  std::thread loop_;
  std::promise<void> started_;
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(MainThreadWaitTest, RunsAtOnceOnTheMainThreadAndBeforeTheLoopStarts) {
  // Before the loop starts every thread counts as the main one. The tiny
  // limit would fail any call that queued the task instead.
  std::thread before([this] {
    auto ran_on = std::make_shared<std::thread::id>();
    EXPECT_TRUE(app_.run_on_main_thread_and_wait(
        [ran_on] { *ran_on = std::this_thread::get_id(); }, 1ms));
    EXPECT_EQ(*ran_on, std::this_thread::get_id());
  });
  before.join();
  EXPECT_EQ(backend_.posted(), 0);

  start_loop();
  // On the main thread itself: waiting for the queue would wait on itself.
  auto nested = std::make_shared<std::promise<bool>>();
  auto nested_answer = nested->get_future();
  app_.run_on_main_thread([this, nested] {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const bool answer = app_.run_on_main_thread_and_wait([ran] { *ran = true; }, 1ms);
    nested->set_value(answer && *ran);
  });
  EXPECT_TRUE(nested_answer.get());

  // From another thread the task hops to the loop.
  auto on_main = std::make_shared<std::atomic<bool>>(false);
  EXPECT_TRUE(app_.run_on_main_thread_and_wait(
      [this, on_main] { *on_main = app_.on_main_thread(); }, 1min));
  EXPECT_TRUE(*on_main);
  stop_loop();
}

TEST_F(MainThreadWaitTest, ABusyOrEndedLoopAnswersFalseAndTheLateRunIsHarmless) {
  start_loop();
  block_loop();
  const Runs runs = std::make_shared<std::atomic<int>>(0);
  EXPECT_FALSE(app_.run_on_main_thread_and_wait([runs] { ++*runs; }, 20ms));
  EXPECT_EQ(*runs, 0);

  release_loop();
  // Tasks run in order: once this one is done, the late one has run too.
  EXPECT_TRUE(app_.run_on_main_thread_and_wait([] {}, 1min));
  EXPECT_EQ(*runs, 1);
  stop_loop();

  // The loop has ended: the caller does not stand in for the main thread.
  EXPECT_FALSE(app_.on_main_thread());
  EXPECT_FALSE(app_.run_on_main_thread_and_wait([runs] { ++*runs; }, 20ms));
  EXPECT_EQ(*runs, 1);
}

TEST_F(MainThreadWaitTest, ATaskTheStoppingLoopDropsEndsTheWait) {
  start_loop();
  block_loop();
  const int queued_before = backend_.posted();
  const Runs runs = std::make_shared<std::atomic<int>>(0);
  auto waiter = std::async(std::launch::async, [this, runs] {
    return app_.run_on_main_thread_and_wait([runs] { ++*runs; }, 1h);
  });
  backend_.wait_for_posts(queued_before + 1);
  // The loop leaves after the blocking task and drops what is still queued.
  app_.exit(0);
  release_loop();
  loop_.join();
  // Had the drop not ended the wait, this would last the hour.
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(*runs, 0);
}

}  // namespace
}  // namespace shell
