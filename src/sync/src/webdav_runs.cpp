#include "tavrel_lib/sync/webdav_runs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <string>
#include <vector>

#include "orvane_utils/log.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_sync/webdav_lane.h"
#include "tvl_sync/report.h"

namespace tavrel_lib::sync {
namespace {

constexpr std::string_view kSyncTarget = "tvl_sync";
constexpr std::string_view kManualSource = "manual";

// What a merge took, and each snippet both sides changed by its name: the
// text that gave way is among that file's versions.
std::string merge_message(const tvl_sync::MergedBackup& merged) {
  const tvl_sync::MergeCounts& taken = merged.taken;
  std::string message = fmt::format("Merged remote backup ({} groups, {} snippets, {} clipboard items) and uploaded",
                                    taken.groups, taken.snippets, taken.clipboard_items);
  if (merged.both_changed.empty()) return message;
  std::vector<std::string> names;
  names.reserve(merged.both_changed.size());
  for (const auto& snippet : merged.both_changed) names.push_back(fmt::format("\"{}\"", snippet.name));
  return fmt::format("{}; changed on both sides, the other text kept as a version: {}", message,
                     fmt::join(names, ", "));
}

}  // namespace

std::string_view debug_text(tvl_models::ConflictResolution resolution) {
  switch (resolution) {
    case tvl_models::ConflictResolution::kKeepLocal: return "KeepLocal";
    case tvl_models::ConflictResolution::kKeepRemote: return "KeepRemote";
    case tvl_models::ConflictResolution::kMerge: return "Merge";
  }
  return "";
}

WebDavRuns::WebDavRuns(shell::App& app, tvl_sync::SyncLock& lock, tvl_sync::WebDavSyncOptions options)
    : app_(app), lock_(lock), options_(std::move(options)) {}

tvl_sync::WebDavSync WebDavRuns::service(const Store& store) const { return tvl_sync::WebDavSync(store, options_); }

// The bracket first, so the pages see the run start while it waits for
// the lock; the lock is let go before the bracket closes.
ActionResult WebDavRuns::manual_run(const Store& store, const std::function<ActionResult(const tvl_sync::WebDavSync&)>& run,
                                    bool replaces_library) const {
  const tray::cloud_sync_busy::Bracket busy(app_, std::string(kManualSource));
  const auto held = lock_.hold();
  auto result = run(service(store));
  tvl_sync::record_webdav_run(store.sync_logs(), result);
  if (result && result->success && !result->conflict) {
    if (replaces_library || result->action == "download") emit_clipboard_history_restored(app_);
    emit_sync_completed(app_, tvl_sync::to_cloud_report(*result, kManualSource));
  }
  return result;
}

ActionResult WebDavRuns::start_sync(const Store& store) const {
  return manual_run(store, [](const tvl_sync::WebDavSync& s) { return s.smart_sync(); }, false);
}

ActionResult WebDavRuns::upload(const Store& store) const {
  return manual_run(store, [](const tvl_sync::WebDavSync& s) { return s.upload_to_webdav(); }, false);
}

ActionResult WebDavRuns::download(const Store& store) const {
  return manual_run(store, [](const tvl_sync::WebDavSync& s) { return s.download_from_webdav(); }, false);
}

ActionResult WebDavRuns::resolve_conflict(const Store& store, tvl_models::ConflictResolution resolution) const {
  using tvl_models::ConflictResolution;
  return manual_run(
      store,
      [resolution](const tvl_sync::WebDavSync& sync) -> ActionResult {
        orvane_utils::log::info(kSyncTarget, "[Sync] Resolving conflict with resolution: {}", debug_text(resolution));
        switch (resolution) {
          case ConflictResolution::kKeepLocal:
            orvane_utils::log::info(kSyncTarget, "[Sync] User chose to keep local, uploading...");
            return sync.upload_to_webdav();
          case ConflictResolution::kKeepRemote:
            orvane_utils::log::info(kSyncTarget, "[Sync] User chose to keep remote, downloading...");
            // The person's choice: a remote library that is empty replaces
            // the local one too.
            return sync.download_from_webdav(true);
          case ConflictResolution::kMerge: break;
        }
        orvane_utils::log::info(kSyncTarget,
                                "[Sync] User chose to merge, importing remote then uploading merged state...");
        auto merged = sync.merge_remote_backup();
        if (!merged) return std::unexpected(std::move(merged.error()));
        const tvl_sync::MergeCounts& taken = merged->taken;
        orvane_utils::log::info(
            kSyncTarget, "[Sync] Merge imported remote backup: {} groups, {} snippets, {} files, {} clipboard items",
            taken.groups, taken.snippets, taken.files, taken.clipboard_items);
        auto result = sync.upload_to_webdav();
        if (result) result->message = merge_message(*merged);
        return result;
      },
      resolution == ConflictResolution::kMerge);
}

tvl_sync::SyncResult<void> WebDavRuns::delete_remote_backup(const Store& store) const {
  return service(store).delete_remote_backup();
}

tvl_sync::SyncResult<std::optional<tvl_models::SyncMetadata>> WebDavRuns::remote_metadata(const Store& store) const {
  return service(store).get_remote_metadata();
}

}  // namespace tavrel_lib::sync
