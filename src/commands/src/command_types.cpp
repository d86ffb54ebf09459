#include "tavrel_lib/commands/command_types.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/registry.h"
#include "tvl_models/json/describe.h"

namespace tavrel_lib::commands {

namespace {

constexpr std::string_view kHeader =
    "// The commands pages may call: what each takes and answers. Written by\n"
    "// the build (`tavrel --command-types`) from the commands' bindings and the\n"
    "// records' field tables; the build writes it again when they change, so\n"
    "// edit those, not this.\n";

std::string arguments_of(const tvl_models::json::TypeScript& ts, const std::optional<CommandSignature>& signature) {
  // Nothing is known of what a command without a body will read.
  if (!signature) return "Record<string, unknown>";
  if (signature->parameters.empty()) return "Record<string, never>";
  std::string args = "{ ";
  for (const auto& parameter : signature->parameters) {
    args += fmt::format("{}{}: {}; ", parameter.key, parameter.required ? "" : "?", ts.resolve(parameter.type));
  }
  args += "}";
  return args;
}

}  // namespace

void write_command_types(const Dispatcher& dispatcher, std::ostream& out) {
  tvl_models::json::TypeScript ts;
  std::vector<std::pair<std::string_view, std::optional<CommandSignature>>> commands;
  commands.reserve(registry().size());
  for (const CommandSpec& spec : registry()) commands.emplace_back(spec.name, dispatcher.describe(spec.name, ts));

  out << kHeader << '\n' << ts.declarations() << '\n';
  out << "/** Every registered command: the arguments a page sends, the answer it gets. */\n";
  out << "export interface Commands {\n";
  for (const auto& [name, signature] : commands) {
    out << fmt::format("  {}: {{ args: {}; answer: {} }};\n", name, arguments_of(ts, signature),
                       signature ? ts.resolve(signature->answer) : "unknown");
  }
  out << "}\n\n";
  out << "/** The registry's names, in name order. */\n";
  out << "export const COMMAND_NAMES = [\n";
  for (const auto& [name, signature] : commands) out << fmt::format("  \"{}\",\n", name);
  out << "] as const;\n";
}

}  // namespace tavrel_lib::commands
