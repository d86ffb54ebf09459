#pragma once

// The command dispatcher: the front end's only door into the back end. A
// page invokes a command by name with one JSON object of named arguments;
// the dispatcher finds the name in the registry and runs the bound handler
// on the thread `Placement` gives it, and answers exactly once with JSON
// text or an error text.
//
// Owners bind their handlers at start-up (`bind`); a registered name whose
// handler has not been bound answers "not implemented". Binding is done
// before the first invocation; `invoke` may then be called from any thread.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/commands/command_types.h"
#include "tavrel_lib/commands/registry.h"

namespace shell {
class App;
}
namespace tvl_runtime {
class TaskGate;
}

namespace tavrel_lib::commands {

// The answer: JSON text, or the text the page is rejected with.
using CommandResult = std::expected<std::string, std::string>;
// Receives the one answer of an invocation.
using Responder = std::function<void(CommandResult)>;

// One call as the shell delivers it. A payload is JSON text, or raw bytes
// when `raw_payload` is set (no JSON argument can be read from it then).
struct Invocation {
  std::string command;
  std::string payload;
  bool raw_payload = false;
  std::string window;  // label of the calling window
  // The label of the calling page's web view: equal to `window` for a
  // window's own page, another for a web view laid over a window (the
  // search window's pages).
  std::vector<std::string> webviews;
  // The calling page's address; empty for the back end's own calls.
  std::string page_url;
};

class CommandContext;
using Handler = std::function<CommandResult(CommandContext&)>;

// Where a handler runs; `invoke` decides it here and nowhere else, on the
// app's runtime. An asynchronous command runs as a task on the runtime's
// workers. A synchronous one runs inside `invoke`, on the calling thread,
// unless that thread is running the shell's main loop: then it runs as a
// worker task too, so no body holds up the loop. Pages' calls arrive on the
// main loop under GTK (their synchronous commands run on a worker there),
// and on the caller's own thread under the headless shell and in tests. A
// body that waits on the disk, a child program or another process (writing
// an export, removing a package, opening a folder, a search over the whole
// library) is bound `Blocking`: `invoke` hands the whole invocation to the
// runtime's blocking pool and returns at once, so the workers stay free;
// the answer comes from there. The page cannot tell: it waits for the one
// answer either way. A short body that must act in the order of the
// person's input is bound `MainLoop`: a page's call to it arrives on the
// main loop before anything the person did after the keys that made it
// (a global hot key's work waits for those keys to reach the page), and
// runs right there, inside `invoke`; called from elsewhere it runs as a
// worker task, as `Default` does.
enum class Placement { Default, Blocking, MainLoop };

class Dispatcher {
 public:
  explicit Dispatcher(shell::App& app);
  // Waits for the bodies its tasks run now; a call still queued on the
  // runtime answers "command <name> was not run: the program is closing"
  // when its turn comes, without running.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Binds the handler of a registered command, with what it takes and
  // answers (`bind_command` gives that from the handler's parameters).
  // Fails for a name that is not in the registry, a kind other than the
  // registry's, or a name bound twice.
  std::expected<void, std::string> bind(std::string_view name, CommandKind kind, Handler handler,
                                        Placement placement = Placement::Default,
                                        DescribeCommand describe = {});

  // Runs one invocation. False, without an answer, when the name is not in
  // the registry: the shell then rejects with "Command {command} not found".
  // A synchronous command bound with the default placement, called off the
  // main loop, has answered when this returns; any other answers from its
  // task.
  bool invoke(Invocation invocation, Responder respond);

  // Calls and waits for the answer, for callers that want the answer in
  // hand (tests, the headless shell).
  CommandResult invoke_and_wait(Invocation invocation);

  // Registered names without a bound handler, in name order.
  std::vector<std::string_view> unbound() const;
  // Whether the registered command `name` has a handler.
  bool is_bound(std::string_view name) const;
  // What the bound command `name` takes and answers; none for a command
  // without a handler or bound without a description.
  std::optional<CommandSignature> describe(std::string_view name, tvl_models::json::TypeScript& ts) const;

  shell::App& app() { return app_; }

  // How long after the last large answer (256 KiB or more, read from much
  // of the store) what the answers took is given back: pages ask for such
  // lists one after another (a group, then the next), and each would
  // otherwise read again what the one before had just handed back.
  static constexpr std::chrono::milliseconds kQuietBeforeHandBack{1500};

 private:
  struct Bound;
  struct HandBack;
  void answer(const Handler& handler, const Invocation& invocation, const Responder& respond);
  shell::App& app_;
  std::vector<Handler> handlers_;  // by position in `registry()`
  std::vector<Placement> placements_;
  std::vector<DescribeCommand> descriptions_;
  std::unique_ptr<HandBack> hand_back_;
  // What the tasks on the runtime enter before they touch the dispatcher.
  const std::shared_ptr<tvl_runtime::TaskGate> tasks_;
};

// The text rejected when no shell handles an unknown command.
std::string not_found_text(std::string_view command);

// Makes `dispatcher` the handler of `app`'s application commands: every call
// a page makes reaches `Dispatcher::invoke`, and a name outside the registry
// is rejected with `not_found_text`. `dispatcher` must outlive the app's use
// of the handler.
void serve_commands(shell::App& app, Dispatcher& dispatcher);

}  // namespace tavrel_lib::commands
