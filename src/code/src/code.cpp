#include "tavrel_lib/code/code.h"

#include <orvane_utils/text.h>

#include <array>

namespace tavrel_lib::code {

namespace {

using context::Literal;

struct BuiltIn {
  std::string_view name;
  Literal literal;
  std::string (*wrap)(std::string_view, const context::ExecutionContext&);
  std::expected<std::string, CodeError> (*run)(std::string_view, const executor::RunLimits&);
};

constexpr std::array<BuiltIn, 12> kBuiltIns = {{
    {"sh", Literal::Shell, context::wrap_shell, executor::run_shell},
    {"bash", Literal::Shell, context::wrap_shell, executor::run_shell},
    {"shell", Literal::Shell, context::wrap_shell, executor::run_shell},
    {"js", Literal::DoubleQuoted, context::wrap_javascript, executor::run_javascript},
    {"javascript", Literal::DoubleQuoted, context::wrap_javascript, executor::run_javascript},
    {"py", Literal::DoubleQuoted, context::wrap_python, executor::run_python},
    {"python", Literal::DoubleQuoted, context::wrap_python, executor::run_python},
    {"ps", Literal::PowerShell, context::wrap_powershell, executor::run_powershell},
    {"ps1", Literal::PowerShell, context::wrap_powershell, executor::run_powershell},
    {"powershell", Literal::PowerShell, context::wrap_powershell, executor::run_powershell},
    {"osascript", Literal::AppleScript, context::wrap_applescript, executor::run_applescript},
    {"applescript", Literal::AppleScript, context::wrap_applescript, executor::run_applescript},
}};

std::string lower(std::string_view text) { return orvane_utils::text::to_lower(text); }

}  // namespace

bool is_text_env(std::string_view env) {
  const std::string name = lower(env);
  return name == "plain" || name == "rich";
}

std::expected<std::string, CodeError> execute_with_context_and_runtimes(
    std::string_view env, std::string_view content, const context::ExecutionContext& context,
    const std::vector<models::CustomRuntime>& runtimes, const executor::RunLimits& limits,
    const context::Clock& clock) {
  const std::string name = lower(env);
  if (name == "plain" || name == "rich") {
    return context::substitute_variables(content, context, Literal::Raw, clock);
  }
  for (const auto& built_in : kBuiltIns) {
    if (built_in.name != name) continue;
    const std::string filled = context::substitute_variables(content, context, built_in.literal, clock);
    return built_in.run(built_in.wrap(filled, context), limits);
  }
  for (const auto& runtime : runtimes) {
    if (runtime.id != env || !runtime.enabled) continue;
    const std::string filled =
        context::substitute_variables(content, context, context::literal_for_runtime(runtime), clock);
    return executor::run_custom(runtime, context::wrap_custom_runtime(filled, context, runtime), limits);
  }
  return std::unexpected(CodeError::unsupported_env(std::string(env)));
}

}  // namespace tavrel_lib::code
