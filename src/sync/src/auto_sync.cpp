// The rules of the auto-sync task (its lane, its window, its debounce) and
// one round on either lane.

#include <fmt/format.h>

#include <algorithm>

#include "auto_sync_round.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_models/sync_log.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/backend.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync::auto_sync {

// The lane rule's first two steps are the sync lanes' own; the product's
// cloud, their third, is never the task's.
std::optional<AutoSyncBackend> choose_backend(const tvl_models::Config& config) {
  switch (tvl_sync::backend::select_sync_lane(config)) {
    case tvl_sync::SyncLane::Gist: return AutoSyncBackend::Gist;
    case tvl_sync::SyncLane::WebDav: return AutoSyncBackend::WebDav;
    case tvl_sync::SyncLane::Cloud:
    case tvl_sync::SyncLane::None: break;
  }
  return std::nullopt;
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
void add_entry(tvl_db::Database& db, std::string_view status, std::string_view message,
               const std::optional<tvl_models::SyncLogDetails>& details, std::string_view failure_prefix) {
  const tvl_sync::debounce::OwnWrites own;
  if (auto added = db.add_sync_log("sync", status, message, details); !added) {
    orvane_utils::log::error(kTarget, "[AutoSync] {}{}", failure_prefix, added.error().text());
  }
}

tvl_models::SyncLogDetails details_of(const tvl_models::SyncStats& stats) {
  return {.created = stats.created, .updated = stats.updated, .deleted = stats.deleted, .failed = stats.failed};
}

void gist_round(const Round& round) {
  const tvl_sync::GistSync engine(round.db, round.options.gist);
  // The engine holds the sync lock for the whole run.
  auto report = engine.cloud_full_sync(round.lock);
  if (!report) {
    const std::string text = report.error().text();
    orvane_utils::log::error(kTarget, "[AutoSync] Cloud full sync failed: {}", text);
    add_entry(*round.db, "error", text, std::nullopt, "Failed to add error log: ");
    emit_error(round.app, text);
    return;
  }
  const auto& stats = report->stats;
  orvane_utils::log::info(kTarget, "[AutoSync] Cloud full sync completed: {} created, {} updated, {} deleted, {} failed",
                          stats.created, stats.updated, stats.deleted, stats.failed);
  add_entry(*round.db, report->success ? "success" : "error", report->message, details_of(stats),
            "Failed to add sync log: ");
  if (report->success) {
    emit_completed(round.app, report->action, report->message, stats, report->timestamp);
  } else {
    emit_error(round.app, report->message);
  }
}

void webdav_round(const Round& round, ConflictKey& remembered) {
  const auto held = round.lock.hold();
  auto result = tvl_sync::WebDavSync(round.db, round.options.webdav).smart_sync();
  if (!result) {
    // An error leaves the remembered conflict: the server being away for
    // a pass does not settle it.
    const std::string text = result.error().text();
    orvane_utils::log::error(kTarget, "[AutoSync] WebDAV full sync failed: {}", text);
    add_entry(*round.db, "error", text, std::nullopt, "Failed to add WebDAV error log: ");
    emit_error(round.app, text);
    return;
  }
  if (result->action == "conflict") {
    orvane_utils::log::warn(kTarget, "[AutoSync] WebDAV sync conflict: {}", result->message);
    ConflictKey key;
    if (result->conflict) key.emplace(result->conflict->local_checksum, result->conflict->remote_checksum);
    if (key && remembered && *key == *remembered) {
      orvane_utils::log::debug(kTarget,
                               "[AutoSync] Same WebDAV conflict already reported, skipping duplicate notification");
      return;
    }
    remembered = std::move(key);
    add_entry(*round.db, "conflict", result->message, std::nullopt, "Failed to add WebDAV conflict log: ");
    emit_error(round.app, result->message);
    return;
  }
  remembered.reset();
  if (result->success && result->action == "download") emit_clipboard_history_restored(round.app);
  const std::uint32_t updated = result->success && result->action != "none" ? 1 : 0;
  const tvl_models::SyncStats stats{.updated = updated};
  orvane_utils::log::info(kTarget, "[AutoSync] WebDAV full sync completed: {}", result->message);
  add_entry(*round.db, result->success ? "success" : "error", result->message, details_of(stats),
            "Failed to add WebDAV sync log: ");
  if (result->success) {
    emit_completed(round.app, "sync", result->message, stats, result->timestamp);
  } else {
    emit_error(round.app, result->message);
  }
}

}  // namespace

void run_round(const Round& round, AutoSyncBackend backend, std::uint64_t elapsed, ConflictKey& remembered) {
  orvane_utils::log::info(kTarget, "[AutoSync] Starting full sync (backend = {}, {}s since last change)...",
                          tvl_sync::to_string(backend), elapsed);
  // The bracket first, so the windows show the round while it waits for
  // the lock; the lock is let go before the bracket closes.
  const tray::cloud_sync_busy::Bracket busy(round.app, std::string(kAutoSource));
  switch (backend) {
    case AutoSyncBackend::Gist: gist_round(round); break;
    case AutoSyncBackend::WebDav: webdav_round(round, remembered); break;
  }
}

}  // namespace detail
}  // namespace tavrel_lib::sync::auto_sync
