#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace tavrel_lib::app {
namespace {

void describe(CLI::App& cli, CommandLine& line, std::string_view scheme) {
  cli.add_flag("--move-damaged-store", line.move_damaged_store,
               "Set a store that cannot be opened aside (kept beside it) and start with a new one");
  cli.add_flag("--list-commands", line.list_commands, "Print the commands the pages may call, and end");
  cli.add_flag("--command-types", line.command_types,
               "Print the pages' types of those commands (TypeScript), and end");
  cli.add_option("links", line.links, std::string(scheme) + ": links to open (a share pack, a search)")
      ->check([scheme = std::string(scheme)](const std::string& link) -> std::string {
        return link.starts_with(scheme + ":") ? std::string() : "not an option or a " + scheme + ": link: " + link;
      });
}

}  // namespace

std::expected<CommandLine, CommandLineExit> read_command_line(const std::vector<std::string>& args,
                                                              std::string_view scheme) {
  CommandLine line;
  const std::string program =
      args.empty() ? std::string("tavrel") : std::filesystem::path(args.front()).filename().string();
  CLI::App cli("Tavrel expands your snippets as you type and keeps a clipboard history.", program);
  describe(cli, line, scheme);
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  // CLI11 takes the arguments last first.
  std::reverse(rest.begin(), rest.end());
  try {
    cli.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(CommandLineExit{0, cli.help()});
  } catch (const CLI::ParseError& error) {
    std::ostringstream text;
    text << program << ": " << error.what() << "\nRun '" << program << " --help' for the options.\n";
    return std::unexpected(CommandLineExit{2, text.str()});
  }
  return line;
}

}  // namespace tavrel_lib::app
