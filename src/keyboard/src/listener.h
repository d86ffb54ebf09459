#pragma once

// The keyboard listener: one listen-only input hook for the life of the
// engine, whose events are routed in the engine's turns (see
// `EngineThread`), one at a time, in the order the display delivered them. A key press feeds the abbreviation
// buffer, shows its label in the main window and runs trigger evaluation
// on the buffer as it then stands; the release of a key runs the tab-stop
// jump test; a mouse button release
// empties the buffer. Nothing is ever withheld from the foreground
// application.
//
// Events this program posts itself are recognised by the hook and ignored:
// the executor's Backspaces, pastes and arrow keys never reach the buffer,
// the labels or trigger evaluation.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "inline_search.h"
#include "keyhook/event.h"
#include "keyhook/hook.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/keyboard/key_interceptor.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "trigger.h"
#include "tvl_trigger/detector.h"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace tavrel_lib::keyboard {

class EngineThread;

namespace suggestion {
class SuggestionTracker;
}

namespace accessibility {
// The bodies of `Engine::accessibility_enabled` and
// `Engine::prompt_for_accessibility`.
// Whether the program may observe keys and post input (the hook's answer).
// Logs "[Accessibility] is_enabled: true|false" at Debug.
bool is_enabled(keyhook::InputListener& hook);
// Asks again, logging the request and its result at Info. The desktop has
// no permission prompt here: the answer is the hook's.
bool prompt_for_permission(keyhook::InputListener& hook);
}  // namespace accessibility

namespace listener {

// Where routed events go: the application and its main window. Without an
// application nothing is emitted.
struct ListenerContext {
  shell::App* app = nullptr;
  std::shared_ptr<shell::Window> main_window;  // held for the listener's life
};

// The key's display label ("a", "⏎", "⌘", "−" for the keypad minus, …);
// nothing for keys without one.
std::optional<std::string_view> key_label(keyhook::HookKey key);

// The detector event of a key press on a United States layout, the Shift
// state choosing the character: Backspace, Space, Tab, Return and keypad
// Return, Escape by kind; letters, digits, punctuation and the keypad
// digits and operators as characters; any other key with a label as Other;
// nothing for keys without a label.
std::optional<tvl_trigger::detector::DetectorEvent> convert_key_to_event(keyhook::HookKey key,
                                                                          bool shift);

// Routes input events. Every call is made in one of the engine's turns (or,
// in tests, one thread at a time): the router and what it routes to own no
// locks of their own for the state it changes.
class EventRouter {
 public:
  // `send_action` is the executor's queue (tab-stop jumps go there); throws
  // std::invalid_argument when it is empty.
  EventRouter(ListenerState& state, trigger::TriggerEvaluator& trigger,
              std::function<void(executor::ExecutorAction)> send_action);

  void handle_event(const keyhook::HookEvent& event, const ListenerContext& context);

  // Sends `text` (the buffer) to the main window as "toolbar-code", unless
  // emission is suppressed.
  void emit_toolbar_code(const ListenerContext& context, std::string_view text);

  // Routes through `mode` from now on (null: no inline search). Call before
  // the first event; `mode` must outlive the router's use of it.
  void set_inline_search(InlineSearchMode* mode) { inline_search_ = mode; }
  // The interceptor sees every key press and release first and may consume
  // it (null: none). Installed and removed in one of the engine's turns,
  // so no key is in hand with one that has gone.
  //
  // The suggestion tracker examines the buffer after each key press and is
  // told when a click empties it; null leaves it out (the default), the
  // engine's router has the engine's. Set before events flow; it must
  // outlive the router.
  void set_key_interceptor(KeyInterceptor* interceptor) { interceptor_ = interceptor; }
  // Told of every mouse-button press (any button) before anything else.
  void set_button_press_hook(std::function<void()> hook) { button_press_hook_ = std::move(hook); }
  // Told of every key press of the user's before anything else.
  void set_press_watch(std::function<void(const keyhook::HookEvent&)> watch) { press_watch_ = std::move(watch); }
  void set_suggestion_tracker(suggestion::SuggestionTracker* tracker) { suggestions_ = tracker; }
  // Asked at each key press that reaches the buffer: the window that has
  // the keyboard focus (0: unknown). A key typed into another window than
  // the last starts the buffer afresh. Empty (the default): never asked.
  // Set before events flow.
  void set_focus_source(std::function<std::uint64_t()> focused_window) { focused_window_ = std::move(focused_window); }

 private:
  void key_pressed(keyhook::HookKey key, const ListenerContext& context);
  void key_released(keyhook::HookKey key);
  void judge_trigger(keyhook::HookKey key);
  void button_released(const ListenerContext& context);
  // Leaves the buffer after the key in `buffer_`.
  void buffer_after(const tvl_trigger::detector::DetectorEvent& event, bool paused);

  ListenerState& state_;
  trigger::TriggerEvaluator& trigger_;
  std::function<void(executor::ExecutorAction)> send_action_;
  InlineSearchMode* inline_search_ = nullptr;
  KeyInterceptor* interceptor_ = nullptr;
  std::function<void()> button_press_hook_;
  std::function<void(const keyhook::HookEvent&)> press_watch_;
  suggestion::SuggestionTracker* suggestions_ = nullptr;
  std::function<std::uint64_t()> focused_window_;
  // The buffer as the last key press left it; its storage is kept from key
  // to key.
  std::string buffer_;
};

// The listener's life cycle: the hook is started once (later starts only
// mark it running again), a stop holds every event back from the router
// until the next start, and `shutdown` ends it at exit. Safe from any
// thread.
class KeyboardListener {
 public:
  // Events are routed in `engine`'s turns; both must outlive the listener.
  KeyboardListener(EventRouter& router, EngineThread& engine) : router_(router), engine_(engine) {}
  // Shuts down.
  ~KeyboardListener();
  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;

  // Starts listening with `hook` on a thread of its own, which routes each
  // event in a turn of the engine's as it arrives, so that the hook counts
  // a key as handled only once it has been. Refuses (logged) when the hook is
  // not trusted or `app` has no window "main". `app` and `hook` must
  // outlive the listener's thread (see `shutdown`). Every outcome is logged.
  void start(shell::App& app, keyhook::InputListener& hook);
  // Marks the listener stopped: the events the hook still delivers are
  // dropped until the next `start`, so no key expands anything.
  void stop();
  bool is_running() const;

  // Stops the hook and waits for the listening thread to end. The listener
  // cannot be started again afterwards.
  void shutdown();

 private:
  void thread_main(keyhook::InputListener* hook, ListenerContext context);

  EventRouter& router_;
  EngineThread& engine_;
  mutable std::mutex mutex_;
  bool initialized_ = false;
  // Written under `mutex_`; the hook's thread reads it for every event.
  std::atomic<bool> running_ = false;
  keyhook::InputListener* hook_ = nullptr;
  std::thread thread_;
};

}  // namespace listener
}  // namespace tavrel_lib::keyboard
