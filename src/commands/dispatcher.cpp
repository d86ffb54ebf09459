#include "tavrel_lib/commands/dispatcher.h"

#include <fmt/format.h>

#include <future>

#include "orvane_utils/log.h"
#include "tavrel_lib/commands/context.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::commands";

CommandResult run(shell::App& app, const Handler& handler, const Invocation& invocation) {
  if (!handler) {
    return std::unexpected(fmt::format("command {} is not implemented yet", invocation.command));
  }
  CommandContext context(app, invocation);
  try {
    return handler(context);
  } catch (const std::exception& e) {
    // A body that throws still answers once, and the process goes on.
    orvane_utils::log::error(kTarget, "[Command] {} failed: {}", invocation.command, e.what());
    return std::unexpected(fmt::format("command {} failed: {}", invocation.command, e.what()));
  }
}

}  // namespace

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

Dispatcher::Dispatcher(shell::App& app) : app_(app), handlers_(registry().size()) {}
Dispatcher::~Dispatcher() = default;

std::expected<void, std::string> Dispatcher::bind(std::string_view name, CommandKind kind,
                                                  Handler handler) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return std::unexpected(fmt::format("command {} is not in the registry", name));
  if (spec->kind != kind) {
    return std::unexpected(fmt::format("command {} is bound with the wrong kind", name));
  }
  auto& slot = handlers_[static_cast<std::size_t>(spec - registry().data())];
  if (slot) return std::unexpected(fmt::format("command {} is bound twice", name));
  slot = std::move(handler);
  return {};
}

bool Dispatcher::invoke(Invocation invocation, Responder respond) {
  const CommandSpec* spec = find_command(invocation.command);
  if (spec == nullptr) return false;
  const Handler& handler = handlers_[static_cast<std::size_t>(spec - registry().data())];
  if (spec->kind == CommandKind::Sync) {
    respond(run(app_, handler, invocation));
    return true;
  }
  tvl_runtime::global().spawn(
      [this, &handler, invocation = std::move(invocation), respond = std::move(respond)] {
        respond(run(app_, handler, invocation));
      });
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

std::vector<std::string_view> Dispatcher::unbound() const {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    if (!handlers_[i]) names.push_back(registry()[i].name);
  }
  return names;
}

}  // namespace tavrel_lib::commands
