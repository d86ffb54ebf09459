#pragma once

// The fixed registry of the commands the front end may invoke. Built into
// the program from commands/registry.txt; never changed at run time.

#include <optional>
#include <span>
#include <string_view>

namespace tavrel_lib::commands {

enum class CommandKind { Sync, Async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  int owner;  // the subsystem whose body the command runs
};

std::span<const CommandSpec> registry();

// The entry whose name equals `name` exactly (no trimming, no case folding).
// Allocates nothing and takes no lock.
const CommandSpec* find_command(std::string_view name);

}  // namespace tavrel_lib::commands
