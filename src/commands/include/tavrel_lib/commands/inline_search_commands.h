#pragma once

// The commands of the inline-search panel's page:
//
// - `execute_inline_search` {fileKey}: leaves inline search, hands the
//   focus back to the application the user typed in, and queues the
//   insertion of the file in place of the typed search; null, or "File not
//   found" or the store's error text (then nothing has changed).
// - `exit_inline_search`: leaves inline search without inserting; hides
//   the panel and hands the focus back. Never fails.
// - `update_inline_search_candidates` {keyword}: the candidates for a
//   keyword, without showing anything.
// - `inline_search_ready`: the page has loaded and takes the request kept
//   for it.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/executor_action.h"
#include "tavrel_lib/windows/inline_search.h"

namespace shell {
class App;
}
namespace tvl_db {
class Library;
class RawKeys;
}  // namespace tvl_db
namespace tavrel_lib::focus {
class WindowFocus;
}
namespace tavrel_lib::commands {

class Dispatcher;

// The parts of the store the engine matches against that a search of its
// candidates reads, both of that one store and each holding it open: its
// library (the trigger list, each entry's content) and its raw keys (the
// usage statistics). Null while the engine has no store.
struct EngineStore {
  std::shared_ptr<const tvl_db::Library> library;
  std::shared_ptr<const tvl_db::RawKeys> raw_keys;
};

// What the commands work on: the expansion engine's parts. Every member is
// required.
struct InlineSearchCommandPorts {
  // Leaves the search between two keys (see `Engine::leave_inline_search`).
  std::function<keyboard::InlineSearchExit()> leave;
  // The application the focus goes back to.
  focus::WindowFocus* focus = nullptr;
  // The executor's queue.
  std::function<void(keyboard::executor::ExecutorAction)> send_action;
  // The store the engine matches against.
  std::function<EngineStore()> engine_store;
  // The engine's candidates for a keyword in that store (its cache kept
  // between keystrokes); optional: without it they are found afresh.
  std::function<std::vector<windows::inline_search::InlineSearchCandidate>(std::string_view)> candidates;
  // `windows::inline_search::restore_focus_after_inline_search` in the program.
  std::function<void(shell::App&)> restore_focus;
};

// Binds the commands over `ports`; throws std::invalid_argument when one is
// missing.
void bind_inline_search_commands(Dispatcher& d, InlineSearchCommandPorts ports);
// The same over the engine the calling application manages; before
// start-up made it, `execute_inline_search` fails ("the expansion engine
// is not running"), `exit_inline_search` only hands the focus back and
// `update_inline_search_candidates` finds none.
void bind_inline_search_commands(Dispatcher& d);

}  // namespace tavrel_lib::commands
