#pragma once

// The runners' helpers around the child process of child_process.h (run
// under the supervisor of run_supervisor.h).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_lib/code/error.h"
#include "tavrel_lib/code/child_process.h"
#include "tavrel_lib/code/executor.h"

namespace tavrel_lib::code::executor::detail {

using executor::ChildOutput;
using executor::run_child;

// Bytes as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Trailing line feeds removed, then trailing carriage returns.
std::string trim_output(std::string text);

// Whether `path` is a regular file (links followed) this process may run.
bool is_executable_file(const std::string& path);

}  // namespace tavrel_lib::code::executor::detail
