#include "tvl_runtime/runtime.h"

#include <asio.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane_utils/log.h"

namespace tvl_runtime {
namespace {

constexpr std::string_view kTarget = "tvl_runtime";

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    orvane_utils::log::error(kTarget, "[Runtime] task failed: {}", e.what());
  } catch (...) {
    orvane_utils::log::error(kTarget, "[Runtime] task failed with an unknown exception");
  }
}

}  // namespace

struct Timer::State {
  explicit State(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::function<void()> callback;
  std::chrono::steady_clock::duration interval{};
  bool repeat = false;
  std::atomic<bool> cancelled{false};
};

void Timer::cancel() {
  if (!state_) return;
  state_->cancelled = true;
  // The timer object is not thread-safe: cancel it on its own loop.
  asio::post(state_->timer.get_executor(), [s = state_] { s->timer.cancel(); });
}

bool Timer::cancelled() const { return state_ && state_->cancelled; }

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  std::unique_ptr<asio::thread_pool> blocking;
  std::mutex stop_mutex;
  bool stopped = false;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
  unsigned n = options.workers;
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  impl_->blocking = std::make_unique<asio::thread_pool>(std::max(1u, options.blocking));
  for (unsigned i = 0; i < n; ++i) {
    impl_->workers.emplace_back([this] {
      while (true) {
        try {
          impl_->io.run();
          return;
        } catch (const std::exception& e) {
          orvane_utils::log::error(kTarget, "[Runtime] worker loop failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.get_id() == std::this_thread::get_id()) {
      // Shut down from one of our own tasks: the thread cannot join itself.
      t.detach();
    } else {
      t.join();
    }
  }
  impl_->blocking->stop();
  impl_->blocking->join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::post_blocking(std::function<void()> task) {
  asio::post(*impl_->blocking, [task = std::move(task)] { run_guarded(task); });
}

namespace {

void arm(const std::shared_ptr<Timer::State>& state, std::chrono::steady_clock::duration delay) {
  state->timer.expires_after(delay);
  state->timer.async_wait([state](const std::error_code& ec) {
    if (ec || state->cancelled) return;
    run_guarded(state->callback);
    if (state->repeat && !state->cancelled) arm(state, state->interval);
  });
}

}  // namespace

Timer Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
  auto state = std::make_shared<Timer::State>(impl_->io);
  state->callback = std::move(callback);
  asio::post(impl_->io, [state, delay] { arm(state, delay); });
  return Timer(state);
}

Timer Runtime::every(std::chrono::steady_clock::duration interval,
                     std::function<void()> callback) {
  auto state = std::make_shared<Timer::State>(impl_->io);
  state->callback = std::move(callback);
  state->interval = interval;
  state->repeat = true;
  asio::post(impl_->io, [state, interval] { arm(state, interval); });
  return Timer(state);
}

asio::io_context& Runtime::io_context() { return impl_->io; }

Runtime& global() {
  static Runtime runtime;
  return runtime;
}

}  // namespace tvl_runtime
