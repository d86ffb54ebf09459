#include "tavrel_lib/commands/sync_auto_commands.h"

#include "orvane_utils/log.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/sync/auto_sync.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kAutoSyncTarget = "tavrel_lib::commands::sync";

}  // namespace

void bind_sync_auto_commands(Dispatcher& d) {
  using sync::auto_sync::AutoSync;
  // The restart waits up to two seconds for the old task, so it runs on
  // the blocking pool.
  must(bind_blocking_command(
      d, "restart_auto_sync", CommandKind::Async,
      [](std::shared_ptr<AutoSync> sync) {
        orvane_utils::log::info(kAutoSyncTarget, "[Command] restart_auto_sync");
        sync->restart();
      },
      State<AutoSync>{"sync"}));
}

}  // namespace tavrel_lib::commands
