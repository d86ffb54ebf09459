// The rules of the auto-sync task (its lane, its window, its debounce) and
// one round on the lane the settings choose.

#include <fmt/format.h>

#include <algorithm>

#include "auto_sync_round.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_db/sync_log.h"
#include "tvl_models/config.h"
#include "tvl_models/sync_log.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/backend.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/lane.h"

namespace tavrel_lib::sync::auto_sync {

// The lane the settings choose, when the task runs it: the product's
// cloud, their third, is never the task's.
std::optional<AutoSyncBackend> choose_backend(const tvl_models::Config& config) {
  return tvl_sync::lane_traits(tvl_sync::backend::select_sync_lane(config)).background;
}

std::int32_t effective_window(std::int32_t configured) { return configured >= 6 ? configured : 5; }

DebounceStep debounce_step(std::uint64_t elapsed, std::int32_t window) {
  const auto w = static_cast<std::uint64_t>(effective_window(window));
  if (elapsed >= w) return {.sync = true};
  const std::uint64_t remaining = w - elapsed;
  // A quiet period of ten minutes would otherwise log twenty lines.
  const bool logged = elapsed == 1 || remaining < 6 || (elapsed != 0 && elapsed % 60 == 0);
  return {.sync = false, .remaining = remaining, .ticks = std::min<std::uint64_t>(remaining, 30), .logged = logged};
}

namespace detail {
namespace {

constexpr std::string_view kAutoSource = "auto";

void emit_error(shell::App& app, const std::string& message) { emit_sync_error(app, kAutoSource, message); }

void emit_completed(shell::App& app, std::string action, std::string message, const tvl_models::SyncStats& stats,
                    std::int64_t timestamp) {
  app.emit("auto-sync-completed", tvl_models::AutoSyncReport{.success = true,
                                                             .action = std::move(action),
                                                             .message = std::move(message),
                                                             .stats = stats,
                                                             .timestamp = timestamp,
                                                             .source = std::string(kAutoSource)}
                                      .serialize());
}

// The history is the user's record of the runs, not a change of the
// library: it must not stamp the clock the task waits on.
void add_entry(tvl_db::SyncLogs& logs, std::string_view status, std::string_view message,
               const std::optional<tvl_models::SyncLogDetails>& details, std::string_view failure_prefix) {
  const tvl_sync::debounce::OwnWrites own;
  if (auto added = logs.add_sync_log("sync", status, message, details); !added) {
    orvane_utils::log::error(kTarget, "[AutoSync] {}{}", failure_prefix, added.error().text());
  }
}

tvl_models::SyncLogDetails details_of(const tvl_models::SyncStats& stats) {
  return {.created = stats.created, .updated = stats.updated, .deleted = stats.deleted, .failed = stats.failed};
}

void lane_round(const Round& round, const tvl_sync::Lane& lane, ConflictKey& remembered) {
  const auto name = lane.name();
  const auto tag = lane.traits().history_tag;
  // The lane holds the sync lock for the whole run.
  auto run = lane.full(round.store, kAutoSource);
  if (!run) {
    // An error leaves the remembered conflict: the server being away for
    // a pass does not settle it.
    orvane_utils::log::error(kTarget, "[AutoSync] {} full sync failed: {}", name, run.error());
    add_entry(round.store.sync_logs(), "error", run.error(), std::nullopt, fmt::format("Failed to add {}error log: ", tag));
    emit_error(round.app, run.error());
    return;
  }
  const auto& report = run->report;
  if (run->conflict()) {
    orvane_utils::log::warn(kTarget, "[AutoSync] {} sync conflict: {}", name, report.message);
    ConflictKey key;
    if (report.conflict) key.emplace(report.conflict->local_checksum, report.conflict->remote_checksum);
    if (key && remembered && *key == *remembered) {
      orvane_utils::log::debug(kTarget, "[AutoSync] Same {} conflict already reported, skipping duplicate notification",
                               name);
      return;
    }
    remembered = std::move(key);
    add_entry(round.store.sync_logs(), "conflict", report.message, std::nullopt, fmt::format("Failed to add {}conflict log: ", tag));
    emit_error(round.app, report.message);
    return;
  }
  remembered.reset();
  if (run->replaced_library) emit_clipboard_history_restored(round.app);
  const auto& stats = report.stats;
  orvane_utils::log::info(kTarget, "[AutoSync] {} full sync completed: {}", name, lane.outcome_line(report));
  add_entry(round.store.sync_logs(), report.success ? "success" : "error", report.message, details_of(stats),
            fmt::format("Failed to add {}sync log: ", tag));
  if (report.success) {
    emit_completed(round.app, "sync", report.message, stats, report.timestamp);
  } else {
    emit_error(round.app, report.message);
  }
}

}  // namespace

void run_round(const Round& round, const tvl_sync::Lane& lane, std::uint64_t elapsed, ConflictKey& remembered) {
  const auto backend = lane.traits().background;
  orvane_utils::log::info(kTarget, "[AutoSync] Starting full sync (backend = {}, {}s since last change)...",
                          backend ? tvl_sync::to_string(*backend) : lane.name(), elapsed);
  // The bracket first, so the windows show the round while it waits for
  // the lock; the lock is let go before the bracket closes.
  const tray::cloud_sync_busy::Bracket busy(round.app, std::string(kAutoSource));
  lane_round(round, lane, remembered);
}

}  // namespace detail
}  // namespace tavrel_lib::sync::auto_sync
