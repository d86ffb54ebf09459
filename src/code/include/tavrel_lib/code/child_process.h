#pragma once

// One child process run to its end: argument vector, stdin from /dev/null,
// both outputs captured, its own process group, under a supervisor of its
// own. When the run ends (the child exits, the time limit passes, reading
// its outputs fails, or this process dies) every process the run started
// is ended, those that left its group or session too; the answer comes
// once they are gone. Blocks the caller; safe from any thread.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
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

// What a child is started as, beyond `run_child`'s program, arguments and
// PATH.
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> path;
  // Its working directory; empty: this process's. One that cannot be
  // entered fails the start like a missing program.
  std::string cwd;
  // "NAME=value" entries put into its environment, replacing this
  // process's value of the same name.
  std::vector<std::string> env;
  // Standard input is a pipe the caller writes (`SupervisedChild::input`),
  // else /dev/null.
  bool input_pipe = false;
  // Standard output and error are pipes the caller must drain, else
  // /dev/null.
  bool capture_output = false;
};

// `run_child` of a whole `spec`, its environment entries and working
// directory included; standard input is /dev/null and both outputs are
// captured whatever `spec` says.
std::expected<ChildOutput, CodeError> run_child(ChildSpec spec, const RunLimits& limits);

// A child started under a supervisor of its own, left running: its process
// group, its process-death signal and the supervisor's watch as for
// `run_child`, so that whatever ends it (`end`, the owner's destruction, or
// this process dying) ends every process it started. Not for several
// threads at once; the owner ends it before it goes.
class SupervisedChild {
 public:
  // Io with the system's error when the program (or its working
  // directory) cannot be started.
  static std::expected<SupervisedChild, CodeError> start(const ChildSpec& spec);

  SupervisedChild(SupervisedChild&&) noexcept;
  SupervisedChild& operator=(SupervisedChild&&) noexcept;
  ~SupervisedChild();

  // The child's process id (not its supervisor's).
  pid_t pid() const;
  // The write end of its standard input, -1 without one; `close_input`
  // closes it.
  int input() const;
  void close_input();
  // The read ends of its standard output and error, -1 without them.
  int output() const;
  int error() const;
  // The supervisor's report, readable when the child's status arrives.
  int report() const;
  // Takes in what the supervisor reported; call when `report` is readable.
  void read_report();
  // Whether the child has ended (asked without blocking).
  bool exited();
  // Ends the run, if not ended, and waits until every process of it is
  // gone: the child's wait status, none when it was not seen.
  std::optional<int> end();

 private:
  struct State;
  explicit SupervisedChild(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Why `run_with_input` gave no output.
struct RunFailure {
  enum class Stage { Start, Input, Timeout, Wait };
  Stage stage;
  int error = 0;  // the errno, for Start, Input and Wait
};

// Starts `spec` (input and output piped whatever it says), writes `input`
// to the child's standard input while draining its outputs, closes it, and
// waits at most `timeout` from then for the child to end. A child that
// stops reading before it has the whole input is ended (Input with the
// write's error); one that outlives the limit is ended (Timeout). Output
// beyond `max_output` bytes a stream is read and dropped. A broken pipe
// never signals this process. Blocks the caller.
std::expected<ChildOutput, RunFailure> run_with_input(ChildSpec spec, std::string_view input,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t max_output = std::size_t{16} << 20);

}  // namespace tavrel_lib::code::executor
