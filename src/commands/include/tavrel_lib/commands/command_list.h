#pragma once

// The list `tavrel --list-commands` prints: which registered commands have
// a body bound and which still answer "not implemented".

#include <ostream>

namespace tavrel_lib::commands {

class Dispatcher;

// Writes one line per registered command in name order, "<name> <sync|async>
// <bound|unbound>", then one line of counts: "<n> commands (<s> sync, <a>
// async): <b> bound, <u> unbound".
void write_command_list(const Dispatcher& dispatcher, std::ostream& out);

}  // namespace tavrel_lib::commands
