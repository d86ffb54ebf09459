#pragma once

// What an application holds (app.cpp, app_pages.cpp): its context, its
// state, handlers, listeners, windows and page calls, each under its lock.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "tvl_runtime/task_gate.h"

namespace shell {

constexpr std::string_view kClosing = "the application is closing";

// Answers `respond` with what `work` gives, or that the application is
// closing, when `gate` is closed, without running `work`.
template <typename Work>
void answer_unless_closed(tvl_runtime::TaskGate& gate, const Responder& respond, Work&& work) {
  const auto entry = gate.enter();
  if (!entry) {
    respond(std::unexpected(std::string(kClosing)));
    return;
  }
  respond(std::forward<Work>(work)());
}

// Runs `call` with a responder and waits for its one answer.
CommandResult wait_for_answer(const std::function<void(Responder)>& call);

struct App::Impl {
  // The context and the access table; the table is widened at run time,
  // everything else is fixed by `configure`.
  mutable std::shared_mutex context_mutex;
  Context context;
  std::vector<std::string> current_deep_links;

  mutable std::mutex plugin_mutex;
  std::map<std::string, std::shared_ptr<PluginCommand>, std::less<>> plugin_commands;
  std::set<std::string, std::less<>> blocking_plugin_commands;
  std::map<std::string, std::shared_ptr<SchemeHandler>, std::less<>> schemes;

  mutable std::mutex handlers_mutex;
  std::vector<std::shared_ptr<WindowEventHandler>> window_handlers;
  std::vector<std::shared_ptr<MenuEventHandler>> menu_handlers;
  std::vector<std::shared_ptr<ShortcutHandler>> shortcut_handlers;
  std::vector<std::shared_ptr<ShortcutPressHandler>> shortcut_press_handlers;
  std::vector<std::shared_ptr<KeyHandler>> key_handlers;

  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;

  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  mutable std::mutex listeners_mutex;
  std::vector<Listener> listeners;
  ListenerId next_listener = 1;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;

  mutable std::mutex command_mutex;
  std::shared_ptr<AsyncCommandHandler> command_handler;
  // Shared with each call's responder, which may answer on another thread
  // after the application is gone.
  std::shared_ptr<std::atomic<int>> calls_in_flight = std::make_shared<std::atomic<int>>(0);

  std::atomic<bool> running{false};

  Resources resources;
  // The events each page laid over a window listens for, by web view.
  mutable std::mutex pages_mutex;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> listening;
  // Events waiting for their page to listen, in the order they came; at
  // most `kHeldPerEvent` for one page and event, the newest kept.
  struct Held {
    std::string page;
    std::string event;
    std::string payload;
  };
  std::vector<Held> held;
  std::mutex teardown_mutex;
  std::vector<std::function<void()>> teardown;
  // Passed by page calls, scheme requests and the tasks handed to the
  // runtime for them; shared with those tasks, which may come to run after
  // the application is gone.
  std::shared_ptr<tvl_runtime::TaskGate> gate = std::make_shared<tvl_runtime::TaskGate>();
};

}  // namespace shell
