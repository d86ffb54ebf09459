#include <atomic>
#include <mutex>
#include <thread>

#include "orvane_utils/log.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/executor_action.h"

namespace tavrel_lib::keyboard {

std::string_view to_string(InsertOutcome outcome) {
  switch (outcome) {
    case InsertOutcome::Inserted:
      return "Inserted";
    case InsertOutcome::CopiedFallback:
      return "CopiedFallback";
    case InsertOutcome::SecureInput:
      return "SecureInput";
  }
  return "Inserted";
}

namespace executor {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::keyboard::executor";

std::atomic<shell::App*> g_app{nullptr};

// The process-wide executor and its thread. The thread starts with the
// first action and ends at `shutdown` (or a `Stop`); it is joined there.
struct ProcessExecutor {
  std::mutex mutex;
  std::shared_ptr<Executor> executor;
  std::once_flag started;
  std::thread thread;
};

ProcessExecutor& process() {
  // Never destroyed: producers may still send while statics go.
  static ProcessExecutor* const instance = new ProcessExecutor();
  return *instance;
}

std::shared_ptr<Executor> current() {
  std::lock_guard lock(process().mutex);
  return process().executor;
}

void executor_loop() {
  orvane_utils::log::info(kTarget, "[Executor] Executor thread started");
  for (;;) {
    auto action = action_queue().recv();
    if (!action) {
      orvane_utils::log::error(kTarget, "[Executor] Channel error: {}", "the queue is closed");
      break;
    }
    if (std::holds_alternative<action::Stop>(*action)) {
      orvane_utils::log::info(kTarget, "[Executor] Received stop signal");
      break;
    }
    auto executor = current();
    if (!executor) {
      orvane_utils::log::warn(kTarget, "[Executor] No input installed; action dropped");
      continue;
    }
    executor->handle(std::move(*action));
  }
  // Nothing queued behind the end is carried out.
  action_queue().close();
  orvane_utils::log::info(kTarget, "[Executor] Executor thread exiting");
}

void start_thread() {
  std::call_once(process().started, [] {
    orvane_utils::log::info(kTarget, "[Executor] Starting executor thread...");
    std::lock_guard lock(process().mutex);
    process().thread = std::thread(executor_loop);
  });
}

}  // namespace

tvl_runtime::Channel<ExecutorAction>& action_queue() {
  static tvl_runtime::Channel<ExecutorAction> queue;
  return queue;
}

void send_action(ExecutorAction action) {
  start_thread();
  if (!action_queue().send(std::move(action))) {
    orvane_utils::log::error(kTarget, "[Executor] Failed to send action: {}", "the queue is closed");
  }
}

void set_app_handle(shell::App* app) {
  g_app.store(app);
  if (app != nullptr) orvane_utils::log::info(kTarget, "[Executor] AppHandle set");
}

shell::App* app_handle() { return g_app.load(); }

void install(input::Input& input, clipboard::Clipboard& clipboard, EnginePorts ports) {
  auto executor = std::make_shared<Executor>(input, clipboard, listener::state(), std::move(ports));
  std::lock_guard lock(process().mutex);
  process().executor = std::move(executor);
}

void shutdown() {
  std::thread thread;
  {
    std::lock_guard lock(process().mutex);
    thread = std::move(process().thread);
  }
  if (!thread.joinable()) return;
  (void)action_queue().send(action::Stop{});
  thread.join();
}

InsertOutcome insert_text_at_foreground(std::string_view text) {
  auto executor = current();
  if (!executor) return InsertOutcome::CopiedFallback;
  return executor->insert_text_at_foreground(text);
}

}  // namespace executor
}  // namespace tavrel_lib::keyboard
