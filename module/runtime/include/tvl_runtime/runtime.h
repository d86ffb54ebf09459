#pragma once

// The async runtime: tasks on a small pool of worker threads, slow or
// blocking work on a pool of its own, and timers. Every operation is safe
// from any thread. Tasks must not throw; an exception that escapes a task is
// logged and dropped.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class io_context;
}

namespace tvl_runtime {

struct RuntimeOptions {
  unsigned workers = 0;   // 0: the number of cores, at most 4
  unsigned blocking = 8;  // threads for blocking work
};

// A running or fired timer. Cancelling stops later runs; a callback already
// running finishes. Dropping the handle does not cancel it.
class Timer {
 public:
  Timer() = default;
  void cancel();
  bool cancelled() const;

  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops both pools and joins their threads; queued tasks that have not
  // started are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a short task on a worker thread.
  void spawn(std::function<void()> task);

  // Runs slow or blocking work on the blocking pool; the future carries the
  // result or the exception.
  template <typename F>
  auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Runs `callback` once on a worker after `delay`.
  Timer after(std::chrono::steady_clock::duration delay, std::function<void()> callback);
  // Runs `callback` on a worker every `interval`, first after one interval.
  Timer every(std::chrono::steady_clock::duration interval, std::function<void()> callback);

  // Stops accepting work and joins all threads. Idempotent.
  void shutdown();

  // The worker pool's event loop, for libraries that take one.
  asio::io_context& io_context();

 private:
  void post_blocking(std::function<void()> task);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide runtime, created on first use with default options.
Runtime& global();

}  // namespace tvl_runtime
