#pragma once

// The general run of a snippet's code: placeholders filled, the interpreter
// or runtime chosen from the environment name, the clipboard preamble put in
// front, and what the program printed returned.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/code/context.h"
#include "tavrel_lib/code/error.h"
#include "tavrel_lib/code/executor.h"
#include "tavrel_lib/code/models.h"

namespace tavrel_lib::code {

// Built-in names first, compared in lower case: sh/bash/shell, js/javascript,
// py/python, ps/ps1/powershell, osascript/applescript, and plain/rich (the
// filled text itself, nothing run). Then the first enabled runtime whose id
// equals `env` exactly. Otherwise UnsupportedEnv(env).
std::expected<std::string, CodeError> execute_with_context_and_runtimes(
    std::string_view env, std::string_view content, const context::ExecutionContext& context,
    const std::vector<models::CustomRuntime>& runtimes, const executor::RunLimits& limits = {},
    const context::Clock& clock = context::system_clock_reading);

// Whether `env` names plain or rich text rather than a program.
bool is_text_env(std::string_view env);

}  // namespace tavrel_lib::code
