#pragma once

// The commands as the pages' type checker sees them: for each registered
// command the arguments a page sends and the answer it gets, as TypeScript,
// taken from the bound handlers' parameters and results and the records'
// field tables. `tavrel --command-types` writes the module the front end's
// bridge is typed with.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tvl_models::json {
class TypeScript;
}

namespace tavrel_lib::commands {

class Dispatcher;

// One argument a page sends: its key, its type, and whether it may be left
// out (an optional argument, also when null).
struct CommandParameter {
  std::string key;
  std::string type;
  bool required = true;
};

struct CommandSignature {
  std::vector<CommandParameter> parameters;
  std::string answer;  // "unknown" where the handler shapes its answer itself
};

// Describes one bound handler; records it reaches are declared in the
// TypeScript given.
using DescribeCommand = std::function<CommandSignature(tvl_models::json::TypeScript&)>;

// Writes the module: the records the commands take and answer, then
// `Commands`, one member per registered command in registry order,
// `{ args: …; answer: … }` (a command without a body, or bound without a
// description, takes `Record<string, unknown>` and answers `unknown`), and
// `COMMAND_NAMES`, the registry's names.
void write_command_types(const Dispatcher& dispatcher, std::ostream& out);

}  // namespace tavrel_lib::commands
