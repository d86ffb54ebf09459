#pragma once

// The process that watches over one run. Forked from the program, it marks
// itself the run's child subreaper, starts the interpreter, and when the run
// is over ends every process the run started, those that left the
// interpreter's process group or session included: orphans of the run are
// handed to it, not to init, so none gets away. Then it tells the program
// the interpreter's wait status and exits.
//
// It is a process of its own because a subreaper is one for the whole
// process: the program itself as one would adopt the orphans of every
// child it has (the web engine's, the plug-ins'), and reaping them would
// take exit statuses that other code waits for.
//
// The run is over when the interpreter has exited, or when the program
// closes its end of the control pipe (a time-out, a failure, or its own
// death).

#include <sys/types.h>

#include <cstddef>

namespace tavrel_lib::code::executor::detail {

// What the supervisor works with after the fork: nothing in it allocates,
// since another thread of the program may have held the allocator's lock
// at the moment of the fork.
struct SupervisorLaunch {
  // The interpreter's standard input, output and error.
  int input = -1;
  int output = -1;
  int error = -1;
  // Read end; ready (at its end) when the program ends the run.
  int control = -1;
  // Write end: the interpreter's pid, then its wait status, one int each;
  // -1 for a status the supervisor did not see.
  int report = -1;
  // Write end: the errno of an interpreter that could not be started.
  int exec_failure = -1;
  const char* executable = nullptr;
  // The interpreter's working directory; null: the program's.
  const char* cwd = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // Room for the process list read while ending the run.
  pid_t* scratch = nullptr;
  std::size_t scratch_size = 0;
};

// Room a launch's scratch wants: pids and parents of this many processes
// are read at a time.
inline constexpr std::size_t kScratchProcesses = 8192;

[[noreturn]] void supervise(const SupervisorLaunch& launch);

}  // namespace tavrel_lib::code::executor::detail
