#pragma once

// One child process run to its end: argument vector, stdin from /dev/null,
// both outputs captured, its own process group, under a supervisor of its
// own. When the run ends (the child exits, the time limit passes, reading
// its outputs fails, or this process dies) every process the run started
// is ended, those that left its group or session too; the answer comes
// once they are gone. Blocks the caller; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavrel_lib/code/error.h"
#include "tavrel_lib/code/executor.h"

namespace tavrel_lib::code::executor {

struct ChildOutput {
  bool success = false;  // exited normally with status 0
  // The exit status when the child exited; -1 when a signal ended it.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `program` with a "/" is started as it stands; a bare name is searched
// along `path` (this process's PATH when none), never in the working
// directory. `path`, when given, becomes the child's PATH. Io when the
// program cannot be started, Timeout when it outlives the limit. Only the
// supervisor is waited for: no other child of this process is reaped.
std::expected<ChildOutput, CodeError> run_child(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& path, const RunLimits& limits);

}  // namespace tavrel_lib::code::executor
