#include "tavrel_lib/commands/dispatcher.h"

#include <fmt/format.h>

#include <future>
#include <mutex>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/context.h"
#include "tvl_db/upkeep.h"
#include "tvl_runtime/quiet_timer.h"
#include "tvl_runtime/runtime.h"
#include "tvl_runtime/task_gate.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kDispatcherTarget = "tavrel_lib::commands";

CommandResult run(shell::App& app, const Handler& handler, const Invocation& invocation) {
  if (!handler) {
    return std::unexpected(fmt::format("command {} is not implemented yet", invocation.command));
  }
  CommandContext context(app, invocation);
  try {
    return handler(context);
  } catch (const std::exception& e) {
    // A body that throws still answers once, and the process goes on.
    orvane_utils::log::error(kDispatcherTarget, "[Command] {} failed: {}", invocation.command, e.what());
    return std::unexpected(fmt::format("command {} failed: {}", invocation.command, e.what()));
  }
}

// An answer this large was read from much of the store and built in many
// times its size: what that took is given back once such answers stop.
constexpr std::size_t kLargeAnswer = 256 * 1024;

}  // namespace

// The hand-back after large answers: one once they have stopped for
// `kQuietBeforeHandBack`, on the blocking pool.
struct Dispatcher::HandBack {
  explicit HandBack(tvl_runtime::Runtime& on)
      : runtime(on), quiet(on, {.quiet = kQuietBeforeHandBack}, [this] { return hand_back(); }) {}

  void answered(const std::shared_ptr<tvl_db::Upkeep>& upkeep) {
    {
      std::lock_guard lock(mutex);
      store = upkeep;
    }
    quiet.event();
  }

  bool hand_back() {
    std::shared_ptr<tvl_db::Upkeep> upkeep;
    {
      std::lock_guard lock(mutex);
      upkeep = store.lock();
    }
    if (!upkeep) return true;
    (void)runtime.spawn_blocking([upkeep] {
      if (auto released = upkeep->release_read_memory(); !released) {
        orvane_utils::log::warn(kDispatcherTarget, "[Command] {}", released.error().text());
      }
    });
    return true;
  }

  tvl_runtime::Runtime& runtime;
  std::mutex mutex;
  std::weak_ptr<tvl_db::Upkeep> store;  // under `mutex`
  // Last, so that it is stopped before the rest goes.
  tvl_runtime::QuietTimer quiet;
};

void Dispatcher::answer(const Handler& handler, const Invocation& invocation, const Responder& respond) {
  CommandResult result = run(app_, handler, invocation);
  const bool large = result && result->size() >= kLargeAnswer;
  respond(std::move(result));
  if (!large) return;
  if (const auto upkeep = StoreConcern<tvl_db::Upkeep>::of(app_)) hand_back_->answered(upkeep);
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

void serve_commands(shell::App& app, Dispatcher& dispatcher) {
  app.set_command_handler(shell::AsyncCommandHandler(
      [&dispatcher](const shell::Invocation& call, shell::Responder respond) {
        // The calling page's web view; the back end's own calls name none
        // and stand for the window's page.
        Invocation invocation{.command = call.command,
                              .payload = call.payload,
                              .window = call.window,
                              .webviews = {call.webview.empty() ? call.window : call.webview},
                              .page_url = call.url};
        if (!dispatcher.invoke(std::move(invocation), respond)) {
          respond(std::unexpected(not_found_text(call.command)));
        }
      }));
}

Dispatcher::Dispatcher(shell::App& app)
    : app_(app),
      handlers_(registry().size()),
      placements_(registry().size(), Placement::Default),
      descriptions_(registry().size()),
      hand_back_(std::make_unique<HandBack>(app.runtime())),
      tasks_(std::make_shared<tvl_runtime::TaskGate>()) {}

Dispatcher::~Dispatcher() { tasks_->close(); }

std::expected<void, std::string> Dispatcher::bind(std::string_view name, CommandKind kind,
                                                  Handler handler, Placement placement,
                                                  DescribeCommand describe) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return std::unexpected(fmt::format("command {} is not in the registry", name));
  if (spec->kind != kind) {
    return std::unexpected(fmt::format("command {} is bound with the wrong kind", name));
  }
  const auto index = static_cast<std::size_t>(spec - registry().data());
  auto& slot = handlers_[index];
  if (slot) return std::unexpected(fmt::format("command {} is bound twice", name));
  slot = std::move(handler);
  placements_[index] = placement;
  descriptions_[index] = std::move(describe);
  return {};
}

bool Dispatcher::invoke(Invocation invocation, Responder respond) {
  const CommandSpec* spec = find_command(invocation.command);
  if (spec == nullptr) return false;
  const auto index = static_cast<std::size_t>(spec - registry().data());
  const Handler& handler = handlers_[index];
  const Placement placement = placements_[index];
  // The one place that picks a command's thread; see `Placement`. A page's
  // call arrives on the main loop under GTK, so a synchronous body there
  // still runs on a worker, never holding up the loop; a `MainLoop` one
  // runs there as it comes, in the order of the person's input.
  const bool inline_here =
      (spec->kind == CommandKind::Sync && placement == Placement::Default && !app_.in_main_loop()) ||
      (placement == Placement::MainLoop && app_.in_main_loop());
  if (inline_here) {
    answer(handler, invocation, respond);
    return true;
  }
  // The runtime may outlive the dispatcher, and `handler` is one of its
  // own: the task reaches either only inside the gate.
  auto task = [this, tasks = tasks_, &handler, invocation = std::move(invocation), respond = std::move(respond)] {
    const auto entry = tasks->enter();
    if (!entry) {
      respond(std::unexpected(fmt::format("command {} was not run: the program is closing", invocation.command)));
      return;
    }
    answer(handler, invocation, respond);
  };
  if (placement == Placement::Blocking) {
    // Nothing waits for the future: the task answers through the responder.
    (void)app_.runtime().spawn_blocking(std::move(task));
  } else {
    app_.runtime().spawn(std::move(task));
  }
  return true;
}

CommandResult Dispatcher::invoke_and_wait(Invocation invocation) {
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  const std::string command = invocation.command;
  if (!invoke(std::move(invocation), [answer](CommandResult r) { answer->set_value(std::move(r)); })) {
    return std::unexpected(not_found_text(command));
  }
  return future.get();
}

bool Dispatcher::is_bound(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec != nullptr && static_cast<bool>(handlers_[static_cast<std::size_t>(spec - registry().data())]);
}

std::optional<CommandSignature> Dispatcher::describe(std::string_view name,
                                                     tvl_models::json::TypeScript& ts) const {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return std::nullopt;
  const auto index = static_cast<std::size_t>(spec - registry().data());
  if (!handlers_[index] || !descriptions_[index]) return std::nullopt;
  return descriptions_[index](ts);
}

std::vector<std::string_view> Dispatcher::unbound() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (!handlers_[i]) names.push_back(registry()[i].name);
  }
  return names;
}

}  // namespace tavrel_lib::commands
