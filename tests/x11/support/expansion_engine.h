#pragma once

// The expansion engine as the program runs it, on its own pieces, for the
// end-to-end tests: the X11 hook's events go straight to the router, the
// actions to an executor thread that types with XTEST and pastes through
// the CLIPBOARD selection.

#include <atomic>
#include <memory>
#include <thread>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
#include "tavrel_lib/keyboard/trigger.h"

namespace tavrel_lib::keyboard {

class ExpansionEngine {
 public:
  explicit ExpansionEngine(std::shared_ptr<const trigger::TriggerSource> store)
      : hook_(keyhook::create_hook({.backend = keyhook::Backend::X11})),
        board_(pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11})),
        input_(*hook_, real_pacer(), state_),
        clipboard_(*board_),
        executor_(input_, clipboard_, state_),
        evaluator_(state_, trigger::TriggerPorts{.send_action = [this](executor::ExecutorAction a) {
          actions_.send(std::move(a));
        }}),
        router_(state_, evaluator_) {
    evaluator_.set_db_instance(std::move(store));
    listening_ = std::thread([this] {
      (void)hook_->listen([this](const keyhook::HookEvent& e) {
        ++seen_;
        router_.handle_event(e, {});
      });
    });
    working_ = std::thread([this] {
      while (auto action = actions_.recv()) {
        if (!executor_.handle(std::move(*action))) break;
      }
    });
  }
  // Events the listener has seen.
  int seen() const { return seen_.load(); }
  // Queues an action as another producer of the program would.
  void send(executor::ExecutorAction action) { actions_.send(std::move(action)); }

  ~ExpansionEngine() {
    hook_->stop();
    listening_.join();
    actions_.close();
    working_.join();
  }

 private:
  std::unique_ptr<keyhook::Hook> hook_;
  std::unique_ptr<pasteboard::Pasteboard> board_;
  listener::ListenerState state_;
  input::Input input_;
  clipboard::Clipboard clipboard_;
  executor::Executor executor_;
  trigger::TriggerEvaluator evaluator_;
  listener::EventRouter router_;
  tvl_runtime::Channel<executor::ExecutorAction> actions_;
  std::atomic<int> seen_{0};
  std::thread listening_;
  std::thread working_;
};

}  // namespace tavrel_lib::keyboard
