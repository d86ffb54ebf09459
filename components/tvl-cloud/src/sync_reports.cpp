#include <functional>
#include <utility>

#include "fmt/format.h"
#include "pass_common.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

using detail::now_seconds;

// The keys of `states` that name no record of `live`.
template <class Live, class States, class LiveKey, class StateKey>
std::unordered_set<std::string> without_record(const Live& live, States& states, LiveKey live_key,
                                               StateKey state_key) {
  std::unordered_set<std::string> present;
  for (const auto& record : live) present.insert(std::invoke(live_key, record));
  std::unordered_set<std::string> gone;
  for (auto& state : states) {
    auto& key = std::invoke(state_key, state);
    if (!present.contains(key)) gone.insert(std::move(key));
  }
  return gone;
}

}  // namespace

tvl_models::CloudSyncReport personal_report(std::string action, PullReport parts) {
  tvl_models::CloudSyncReport report;
  report.success = parts.stats.failed == 0;
  report.action = std::move(action);
  report.message = fmt::format("TVL Cloud personal: {} created, {} updated, {} deleted, {} failed",
                               parts.stats.created, parts.stats.updated, parts.stats.deleted,
                               parts.stats.failed);
  report.stats = parts.stats;
  report.changes = std::move(parts.changes);
  report.failures = std::move(parts.failures);
  report.timestamp = now_seconds();
  return report;
}

tvl_models::CloudSyncReport empty_personal_report(std::string message) {
  tvl_models::CloudSyncReport report;
  report.success = true;
  report.action = "none";
  report.message = std::move(message);
  report.timestamp = now_seconds();
  return report;
}

tvl_models::CloudSyncReport merge_cloud_reports(tvl_models::CloudSyncReport first,
                                                tvl_models::CloudSyncReport second) {
  tvl_models::CloudSyncReport merged;
  merged.success = first.success && second.success;
  merged.action = "sync";
  merged.message = first.message + "; " + second.message;
  merged.stats = {.created = first.stats.created + second.stats.created,
                  .updated = first.stats.updated + second.stats.updated,
                  .deleted = first.stats.deleted + second.stats.deleted,
                  .failed = first.stats.failed + second.stats.failed};
  merged.changes = std::move(first.changes);
  merged.changes.insert(merged.changes.end(), std::make_move_iterator(second.changes.begin()),
                        std::make_move_iterator(second.changes.end()));
  merged.failures = std::move(first.failures);
  merged.failures.insert(merged.failures.end(), std::make_move_iterator(second.failures.begin()),
                         std::make_move_iterator(second.failures.end()));
  merged.timestamp = now_seconds();
  merged.source = first.source ? std::move(first.source) : std::move(second.source);
  return merged;
}

tvl_cloud::CloudResult<void> guard_personal_byo(const tvl_models::Config& config) {
  if (!config.personal_sync_conflicts_with_byo()) return {};
  return std::unexpected(tvl_cloud::CloudError::api(
      409, "byo_conflict", "TVL Cloud personal sync cannot run together with Gist or WebDAV"));
}

tvl_cloud::CloudResult<std::unordered_set<std::string>> pending_gist_tombstones(
    const tvl_sync::SyncStore& db) {
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(tvl_cloud::CloudError::from(snippets.error()));
  auto states = db.personal_sync().list_personal_gist_states();
  if (!states) return std::unexpected(tvl_cloud::CloudError::from(states.error()));
  return without_record(*snippets, *states, &tvl_models::Snippet::key,
                        &tvl_models::PersonalGistState::snippet_id);
}

tvl_cloud::CloudResult<std::unordered_set<std::string>> pending_group_tombstones(
    const tvl_sync::SyncStore& db) {
  auto groups = db.library().get_groups();
  if (!groups) return std::unexpected(tvl_cloud::CloudError::from(groups.error()));
  auto states = db.personal_sync().list_personal_group_states();
  if (!states) return std::unexpected(tvl_cloud::CloudError::from(states.error()));
  return without_record(*groups, *states, &tvl_models::Group::key,
                        &tvl_models::PersonalGroupState::group_id);
}

}  // namespace tvl_cloud::personal
