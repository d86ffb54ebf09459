#include "tavrel_lib/commands/command_list.h"

#include <fmt/format.h>

#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/registry.h"

namespace tavrel_lib::commands {

void write_command_list(const Dispatcher& dispatcher, std::ostream& out) {
  std::size_t sync = 0;
  std::size_t bound = 0;
  for (const CommandSpec& spec : registry()) {
    const bool is_sync = spec.kind == CommandKind::Sync;
    const bool is_bound = dispatcher.is_bound(spec.name);
    sync += is_sync ? 1 : 0;
    bound += is_bound ? 1 : 0;
    out << fmt::format("{} {} {}\n", spec.name, is_sync ? "sync" : "async", is_bound ? "bound" : "unbound");
  }
  const std::size_t total = registry().size();
  out << fmt::format("{} commands ({} sync, {} async): {} bound, {} unbound\n", total, sync, total - sync, bound,
                     total - bound);
}

}  // namespace tavrel_lib::commands
