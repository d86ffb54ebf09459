// The code runner's page commands, "plugin:code|…". Each reads its named
// arguments in order and stops at the first one missing or of the wrong
// type, naming it; a run answers the program's output as a JSON string, or
// the runner's error text.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

#include "page_args.h"
#include "shell/app.h"
#include "tavrel_lib/code/code.h"
#include "tavrel_lib/commands/code_commands.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

// The runtimes of a run, none when the key is missing.
std::expected<std::vector<code::models::CustomRuntime>, std::string> read_runtimes(const PageArgs& args,
                                                                                   std::string_view key) {
  const json* value = args.find(key);
  if (value == nullptr) return std::vector<code::models::CustomRuntime>{};
  auto read = code::models::runtimes_from_value(*value);
  if (!read) return std::unexpected(args.invalid(key, read.error()));
  return std::move(*read);
}

std::expected<code::models::CustomRuntime, std::string> read_runtime(const PageArgs& args, std::string_view key) {
  const json* value = args.find(key);
  if (value == nullptr) return std::unexpected(args.missing(key));
  auto read = code::models::runtime_from_value(*value);
  if (!read) return std::unexpected(args.invalid(key, read.error()));
  return std::move(*read);
}

shell::CommandResult answer_output(const std::expected<std::string, code::CodeError>& output) {
  if (!output) return std::unexpected(output.error().display());
  return tvl_models::json::write_text(*output);
}

using Body = std::function<shell::CommandResult(const PageArgs&)>;

// A run command of one interpreter: the placeholders filled from the
// clipboard argument as that language's literal, no preamble.
Body language_command(code::context::Literal literal,
                      std::expected<std::string, code::CodeError> (*run)(std::string_view,
                                                                         const code::executor::RunLimits&)) {
  return [literal, run](const PageArgs& args) -> shell::CommandResult {
    auto content = args.text("content");
    if (!content) return std::unexpected(content.error());
    auto clipboard = args.optional_text("clipboard");
    if (!clipboard) return std::unexpected(clipboard.error());
    const code::context::ExecutionContext context{*clipboard, std::nullopt};
    return answer_output(run(code::context::substitute_variables(*content, context, literal), {}));
  };
}

}  // namespace

void install_code_plugin(shell::App& app) {
  using code::context::Literal;
  const std::pair<std::string, Body> commands[] = {
      {"run_code",
       [](const PageArgs& args) -> shell::CommandResult {
         auto env = args.text("env");
         if (!env) return std::unexpected(env.error());
         auto content = args.text("content");
         if (!content) return std::unexpected(content.error());
         auto clipboard = args.optional_text("clipboard");
         if (!clipboard) return std::unexpected(clipboard.error());
         auto selection = args.optional_text("selection");
         if (!selection) return std::unexpected(selection.error());
         auto runtimes = read_runtimes(args, "customRuntimes");
         if (!runtimes) return std::unexpected(runtimes.error());
         return answer_output(code::execute_with_context_and_runtimes(*env, *content, {*clipboard, *selection}, *runtimes));
       }},
      {"run_shell", language_command(Literal::Shell, code::executor::run_shell)},
      {"run_python", language_command(Literal::DoubleQuoted, code::executor::run_python)},
      {"run_javascript", language_command(Literal::DoubleQuoted, code::executor::run_javascript)},
      {"run_powershell", language_command(Literal::PowerShell, code::executor::run_powershell)},
      {"run_applescript", language_command(Literal::AppleScript, code::executor::run_applescript)},
      {"check_executable",
       [](const PageArgs& args) -> shell::CommandResult {
         auto path = args.text("path");
         if (!path) return std::unexpected(path.error());
         return answer_output(code::executor::check_executable(*path));
       }},
      {"test_custom_runtime",
       [](const PageArgs& args) -> shell::CommandResult {
         auto runtime = read_runtime(args, "runtime");
         if (!runtime) return std::unexpected(runtime.error());
         return answer_output(code::executor::test_custom_runtime(*runtime));
       }},
      {"get_preset_runtimes",
       [](const PageArgs&) -> shell::CommandResult {
         return code::models::runtimes_to_json(code::models::preset_runtimes());
       }},
  };
  for (const auto& [name, body] : commands) {
    app.register_blocking_plugin_command(
        "plugin:code|" + name, [name, body](const shell::PluginCall& call) -> shell::CommandResult {
          auto args = page_args(name, call);
          if (!args) return std::unexpected(args.error());
          return body(*args);
        });
  }
}

}  // namespace tavrel_lib::commands
