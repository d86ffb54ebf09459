#include <atomic>

#include "orvane_utils/log.h"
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

}  // namespace

tvl_runtime::Channel<ExecutorAction>& action_queue() {
  static tvl_runtime::Channel<ExecutorAction> queue;
  return queue;
}

void send_action(ExecutorAction action) {
  if (!action_queue().send(std::move(action))) {
    orvane_utils::log::error(kTarget, "[Executor] Failed to send action: {}", "the queue is closed");
  }
}

void set_app_handle(shell::App* app) {
  g_app.store(app);
  orvane_utils::log::info(kTarget, "[Executor] AppHandle set");
}

shell::App* app_handle() { return g_app.load(); }

}  // namespace executor
}  // namespace tavrel_lib::keyboard
