#pragma once

// The program's command line: what a shell, a launcher or the desktop's
// link handler may pass. Read before anything else happens, so that asking
// for help or mistyping an option starts nothing and creates no folder.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::app {

struct CommandLine {
  bool list_commands = false;       // print the page commands and end
  bool command_types = false;       // print the pages' types of them and end
  bool move_damaged_store = false;  // set a damaged store aside and start afresh
  std::vector<std::string> links;   // the program's own links (`<scheme>:...`) to open
};

// The command line read: the parsed options; or, for --help, the usage
// text and exit code 0; for anything else it does not know, a message
// naming it and exit code 2. `scheme` is the program's own link scheme
// ("tavrel"): the only arguments that are not options.
struct CommandLineExit {
  int code;
  std::string text;  // for standard output (code 0) or standard error
};
std::expected<CommandLine, CommandLineExit> read_command_line(const std::vector<std::string>& args,
                                                              std::string_view scheme);

}  // namespace tavrel_lib::app
