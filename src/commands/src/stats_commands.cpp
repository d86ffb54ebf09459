#include "tavrel_lib/commands/stats_commands.h"

#include <chrono>

#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/stats/worker.h"
#include "tvl_db/raw_keys.h"

namespace tavrel_lib::commands {

void bind_stats_commands(Dispatcher& d) {
  must(bind_command(
      d, "get_usage_stats", CommandKind::Sync,
      [](RawKeysState keys) {
        return stats::get_usage_stats(*keys, [] { return std::chrono::system_clock::now(); });
      },
      kStoreRawKeys));
  must(bind_command(
      d, "reset_usage_stats", CommandKind::Sync,
      [](RawKeysState keys, shell::App* app) -> std::expected<void, std::string> {
        if (auto worker = app->state<stats::StatsWorker>()) return (*worker)->reset();
        // No worker: nothing records, so nothing can race the removal.
        return stats::reset_usage_stats(*keys);
      },
      kStoreRawKeys, AppHandle{}));
}

}  // namespace tavrel_lib::commands
