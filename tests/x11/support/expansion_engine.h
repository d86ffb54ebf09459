#pragma once

// The expansion engine as the program runs it, on its own pieces, for the
// end-to-end tests: the X11 hook's events go straight to the router, the
// actions to an executor thread that types with XTEST and pastes through
// the CLIPBOARD selection. A test may add the inline-search mode and the
// shell the listener's context names.

#include <atomic>
#include <memory>
#include <thread>

#include "code_render.h"
#include "desktop/desktop.h"
#include "executor_test_support.h"
#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "listener.h"
#include "paste_route.h"
#include "trigger.h"
#include "tvl_db/database.h"

namespace tavrel_lib::keyboard {

// What a test may add to the engine; both must outlive it.
struct ExpansionExtras {
  listener::InlineSearchMode* inline_search = nullptr;
  shell::App* app = nullptr;  // the shell the listener's context names
};

class ExpansionEngine {
 public:
  // Matches and expands from `store`: its trigger list, and each snippet's
  // text read from it as it is expanded, as the program's engine reads it.
  explicit ExpansionEngine(const std::shared_ptr<tvl_db::Database>& store, ExpansionExtras extras = {})
      : hook_(keyhook::create_hook({.backend = keyhook::Backend::X11})),
        board_(pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11})),
        input_(*hook_, *pacer_, state_),
        clipboard_(*board_),
        executor_(input_, clipboard_, state_, test::standalone({.current_content = stored_content(store)})),
        evaluator_(state_, trigger::TriggerPorts{.front_application = [this] { return workspace_->foreground(); },
                                                 .send_action =
                                                     [this](executor::ExecutorAction a) {
                                                       ++expansions_;
                                                       send(std::move(a));
                                                     },
                                                 .hold_user_keys = [this] { return input_.hold_user_keys(); }}),
        router_(state_, evaluator_, [this](executor::ExecutorAction a) { send(std::move(a)); }) {
    evaluator_.set_db_instance(trigger::database_source(store));
    clipboard_.set_primary(primary_.get());
    route_pastes(input_, clipboard_, workspace_, store);
    if (extras.inline_search != nullptr) router_.set_inline_search(extras.inline_search);
    listening_ = std::thread([this, app = extras.app] {
      (void)hook_->listen([this, app](const keyhook::HookEvent& e) {
        ++seen_;
        router_.handle_event(e, {.app = app});
      });
    });
    working_ = std::thread([this] {
      executor::ActionOrder order;
      while (auto action = order.next(actions_, executor_)) {
        // As the executor's own queue does: the keys are held from the
        // moment the action is taken up.
        executor_.hold_keys_for(*action);
        if (std::holds_alternative<executor::action::TypeText>(*action)) ++typing_started_;
        ++started_;
        const bool go_on = executor_.handle(std::move(*action));
        ++finished_;
        if (!go_on) break;
      }
    });
  }
  // Events the listener has seen.
  int seen() const { return seen_.load(); }
  // Actions the abbreviation matcher has queued.
  int expansions() const { return expansions_.load(); }
  listener::ListenerState& state() { return state_; }
  // Queues an action as another producer of the program would.
  void send(executor::ExecutorAction action) {
    ++queued_;
    actions_.send(std::move(action));
  }
  // Actions queued, begun and carried out by the executor so far.
  int queued() const { return queued_.load(); }
  int started() const { return started_.load(); }
  // `TypeText` actions begun so far.
  int typing_started() const { return typing_started_.load(); }
  int finished() const { return finished_.load(); }

  ~ExpansionEngine() {
    hook_->stop();
    listening_.join();
    actions_.close();
    working_.join();
    // The delayed steps (detection resumed, clipboard restored) run now,
    // while the parts they touch are still here.
    pacer_->shutdown();
  }

 private:
  std::unique_ptr<keyhook::Hook> hook_;
  std::unique_ptr<pasteboard::Pasteboard> board_;
  std::shared_ptr<desktop::Workspace> workspace_ =
      std::shared_ptr<desktop::Workspace>(desktop::create_desktop(desktop::Backend::X11).workspace);
  std::unique_ptr<pasteboard::Pasteboard> primary_ =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11, .selection = "PRIMARY"});
  std::unique_ptr<Pacer> pacer_ = make_real_pacer();
  listener::ListenerState state_;
  input::Input input_;
  clipboard::Clipboard clipboard_;
  executor::Executor executor_;
  trigger::TriggerEvaluator evaluator_;
  listener::EventRouter router_;
  tvl_runtime::Channel<executor::ExecutorAction> actions_;
  std::atomic<int> seen_{0};
  std::atomic<int> expansions_{0};
  std::atomic<int> queued_{0};
  std::atomic<int> started_{0};
  std::atomic<int> typing_started_{0};
  std::atomic<int> finished_{0};
  std::thread listening_;
  std::thread working_;
};

}  // namespace tavrel_lib::keyboard
