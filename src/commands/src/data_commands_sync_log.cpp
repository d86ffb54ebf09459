// The sync history of the sync settings page: the newest runs, an entry the
// page records itself, and clearing the history.

#include <cstdint>
#include <optional>
#include <string>

#include "data_commands_support.h"
#include "orvane_utils/log.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/sync_log.h"

namespace tavrel_lib::commands::data {
namespace {

constexpr std::string_view kSyncTarget = "tavrel_lib::commands::sync";
constexpr std::uint64_t kDefaultLogLimit = 50;

}  // namespace

void bind_sync_log_commands(Dispatcher& d) {
  must(bind_command(
      d, "get_sync_logs", CommandKind::Sync,
      [](SyncLogsState logs, std::optional<std::uint64_t> limit) {
        orvane_utils::log::info(kSyncTarget, "[Command] get_sync_logs");
        return logs->get_recent_sync_logs(
            static_cast<std::size_t>(limit.value_or(kDefaultLogLimit)));
      },
      kStoreSyncLogs, OptArg<std::uint64_t>{"limit"}));
  must(bind_command(
      d, "add_sync_log", CommandKind::Sync,
      [](SyncLogsState logs, std::string action, std::string status, std::string message,
         std::optional<tvl_models::SyncLogDetails> details) {
        orvane_utils::log::info(kSyncTarget, "[Command] add_sync_log: {} - {}", action, status);
        return logs->add_sync_log(action, status, message, details);
      },
      kStoreSyncLogs, Arg<std::string>{"action"}, Arg<std::string>{"status"},
      Arg<std::string>{"message"}, OptArg<tvl_models::SyncLogDetails>{"details"}));
  must(bind_command(
      d, "clear_sync_logs", CommandKind::Sync,
      [](SyncLogsState logs) {
        orvane_utils::log::info(kSyncTarget, "[Command] clear_sync_logs");
        return logs->clear_sync_logs();
      },
      kStoreSyncLogs));
}

}  // namespace tavrel_lib::commands::data
