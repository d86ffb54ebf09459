#include "tvl_cloud/personal_apply.h"

#include <chrono>

#include "orvane_utils/log.h"
#include "pass_common.h"
#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/personal_groups.h"
#include "tvl_models/group.h"
#include "tvl_models/time_stamp.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

using detail::kTarget;
// The source of the file versions that keep a local text the cloud's copy
// replaced.
constexpr std::string_view kConflictSource = "cloud-conflict";

std::int64_t updated_millis(const tvl_models::Snippet& s) {
  const auto at = tvl_models::parse_rfc3339(s.updated_at);
  if (!at) return 0;
  return std::chrono::floor<std::chrono::milliseconds>(at->time_since_epoch()).count();
}

std::string_view printed_state(const std::optional<tvl_models::PersonalGistState>& state) {
  return state ? checksum_prefix(state->checksum) : std::string_view("none");
}

// The document's group: created when this device has none of it, else
// rebased three ways on the last state both sides shared, as a pulled
// group is.
CloudResult<void> place_group(const tvl_sync::SyncStore& db,
                              const std::optional<tvl_models::Group>& group,
                              const std::unordered_set<std::string>& skipped_groups) {
  if (!group || tvl_db::SharedGroups::is_shared_key(group->key) ||
      group->key.starts_with(tvl_models::kRootGroupKeyPrefix) ||
      (!skipped_groups.empty() && skipped_groups.contains(group->key))) {
    return {};
  }
  auto local = db.library().get_group(group->key);
  if (!local) return std::unexpected(CloudError::from(local.error()));
  if (!*local) {
    auto made = db.personal_sync().upsert_personal_group_meta(
        group->key, group->title, group->super_key, group->prefix, std::nullopt);
    if (!made) return std::unexpected(CloudError::from(made.error()));
    return {};
  }
  const auto sort =
      static_cast<std::int64_t>(db.personal_sync().personal_group_sibling_sort(**local));
  const tvl_sync::group_rebase::GroupBaseline remote_side{
      .title = group->title,
      .prefix = group->prefix,
      .parent_id = tvl_sync::group_rebase::cloud_parent_id(group->super_key),
      .sort = sort};
  auto base = load_group_baseline(db, **local, sort);
  if (!base) return std::unexpected(std::move(base.error()));
  const auto result = tvl_sync::group_rebase::rebase_group(
      tvl_sync::group_rebase::group_baseline(**local, sort), remote_side, *base);
  if (result.conflict) {
    log::warn(kTarget,
              "[TVLCloud] personal group {} gist meta conflict; kept local overlapping fields, "
              "will push",
              group->key);
  }
  auto upserted = db.personal_sync().upsert_personal_group_meta(
      group->key, result.merged.title, result.merged.parent_id, result.merged.prefix, std::nullopt);
  if (!upserted) return std::unexpected(CloudError::from(upserted.error()));
  return {};
}

// The remote copy written with its state, in one batch.
CloudResult<void> write_parsed(const tvl_sync::SyncStore& db, ParsedGistContent parsed,
                               const std::unordered_set<std::string>& skipped_groups,
                               const tvl_models::PersonalGistState& state) {
  (void)strip_fork_marks_from_snippet(parsed.snippet, parsed.files);
  if (auto placed = place_group(db, parsed.group, skipped_groups); !placed) return placed;
  if (auto done = db.personal_sync().apply_personal_snippet(parsed.snippet, parsed.files, state);
      !done) {
    return std::unexpected(CloudError::from(done.error()));
  }
  return {};
}

// Keeps each local text the remote copy is about to replace as a version of
// its file, so that last writer wins loses nothing for good.
CloudResult<void> keep_replaced_texts(const tvl_sync::SyncStore& db,
                                      const std::vector<tvl_models::File>& local_files,
                                      const std::vector<tvl_models::File>& remote_files) {
  for (const auto& local : local_files) {
    const auto remote = std::ranges::find(remote_files, local.key, &tvl_models::File::key);
    if (remote != remote_files.end() && remote->content == local.content) continue;
    auto kept = db.library().create_file_version(
        {.file_key = local.key, .content = local.content, .source = std::string(kConflictSource)});
    if (!kept) return std::unexpected(CloudError::from(kept.error()));
  }
  return {};
}

}  // namespace

CloudResult<void> keep_remote_texts(const tvl_sync::SyncStore& db,
                                    const std::vector<tvl_models::File>& local_files,
                                    const std::vector<tvl_models::File>& remote_files) {
  for (const auto& local : local_files) {
    const auto remote = std::ranges::find(remote_files, local.key, &tvl_models::File::key);
    if (remote == remote_files.end() || remote->content == local.content) continue;
    auto kept = db.library().create_file_version({.file_key = local.key,
                                                  .content = remote->content,
                                                  .source = std::string(kConflictSource)});
    if (!kept) return std::unexpected(CloudError::from(kept.error()));
  }
  return {};
}

namespace {

void count(PullReport& report, std::string_view id, bool created) {
  if (created) {
    ++report.stats.created;
  } else {
    ++report.stats.updated;
  }
  report.changes.push_back({std::string(id), created ? "created" : "updated"});
}

}  // namespace

std::string_view decision_name(GistMergeDecision decision) {
  switch (decision) {
    case GistMergeDecision::ApplyRemote:
      return "ApplyRemote";
    case GistMergeDecision::PushLocal:
      return "PushLocal";
    case GistMergeDecision::Conflict:
      return "Conflict";
  }
  return "Conflict";
}

GistMergeDecision gist_merge_decision(std::string_view local, std::string_view remote,
                                      const std::optional<std::string>& last) {
  if (local == remote) return GistMergeDecision::ApplyRemote;
  if (!last) return GistMergeDecision::PushLocal;
  if (*last == local) return GistMergeDecision::ApplyRemote;
  if (*last == remote) return GistMergeDecision::PushLocal;
  return GistMergeDecision::Conflict;
}

bool local_wins_conflict(const tvl_models::Snippet& local, const tvl_models::Snippet& remote) {
  return updated_millis(local) >= updated_millis(remote);
}

bool gist_fetch_plan(const tvl_sync::SyncStore& db, const tvl_cloud::PersonalGistDir& entry) {
  if (tvl_db::SharedGroups::is_shared_key(entry.snippet_id)) return false;
  const auto state = db.personal_sync().get_personal_gist_state(entry.snippet_id);
  if (!state || !*state) return true;
  const auto& s = **state;
  const bool same = !s.remote_checksum.empty() && entry.checksum &&
                    *entry.checksum == s.remote_checksum &&
                    entry.current_version == s.cloud_version;
  return !same;
}

CloudResult<bool> apply_fetched_gist(const tvl_sync::SyncStore& db,
                                     const tvl_cloud::PersonalGistDir& entry,
                                     const tvl_cloud::PersonalGistDetail& detail,
                                     const std::unordered_set<std::string>& skipped_groups,
                                     PullReport& report) {
  const std::string& id = entry.snippet_id;
  if (tvl_db::SharedGroups::is_shared_key(id)) return false;
  auto state = db.personal_sync().get_personal_gist_state(id);
  if (!state) return std::unexpected(CloudError::from(state.error()));
  auto parsed = parse_gist_content(detail.content);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The document names its own keys; it is stored only under the one asked
  // for, so that no download can write over another record.
  if (parsed->snippet.key != id) {
    return std::unexpected(CloudError::api(
        0, "invalid_gist", "gist snippet key does not match its id: " + parsed->snippet.key));
  }
  const std::string remote = gist_sync_checksum(parsed->snippet, parsed->files);
  const tvl_models::PersonalGistState full{.snippet_id = id,
                                           .cloud_version = detail.current_version,
                                           .checksum = remote,
                                           .remote_checksum = entry.checksum.value_or("")};

  auto local = db.library().get_snippet_raw(id);
  if (!local) return std::unexpected(CloudError::from(local.error()));
  if (!*local) {
    log::info(kTarget, "[TVLCloud] merge {} apply-remote (no local snippet) remote={}", id,
              checksum_prefix(remote));
    if (auto done = write_parsed(db, std::move(*parsed), skipped_groups, full); !done)
      return std::unexpected(std::move(done.error()));
    count(report, id, !*state);
    return true;
  }

  auto files = collect_files(db, **local);
  if (!files) return std::unexpected(std::move(files.error()));
  const std::string local_sum = gist_sync_checksum(**local, *files);
  if (local_sum == remote) {
    if (should_skip_push_clone(**local, *files) ||
        should_skip_push_clone(parsed->snippet, parsed->files)) {
      if (auto forgot = forget_state_checksum(db, id); !forgot) return std::unexpected(forgot.error());
      return false;
    }
    if (auto put = db.personal_sync().put_personal_gist_state(full); !put)
      return std::unexpected(CloudError::from(put.error()));
    return false;
  }

  const std::optional<std::string> last =
      *state ? std::optional<std::string>((*state)->checksum) : std::nullopt;
  const auto decision = gist_merge_decision(local_sum, remote, last);
  log::info(kTarget, "[TVLCloud] merge {} {} local={} remote={} last={}", id,
            decision_name(decision), checksum_prefix(local_sum), checksum_prefix(remote),
            printed_state(*state));
  switch (decision) {
    case GistMergeDecision::PushLocal:
      return false;
    case GistMergeDecision::ApplyRemote:
      if (auto done = write_parsed(db, std::move(*parsed), skipped_groups, full); !done)
        return std::unexpected(std::move(done.error()));
      count(report, id, false);
      return true;
    case GistMergeDecision::Conflict:
      break;
  }
  if (local_wins_conflict(**local, parsed->snippet)) {
    log::info(kTarget, "[TVLCloud] conflict {} LWW local (same id, no fork)", id);
    if (auto kept = keep_remote_texts(db, *files, parsed->files); !kept)
      return std::unexpected(std::move(kept.error()));
    return false;
  }
  log::info(kTarget, "[TVLCloud] conflict {} LWW remote (same id, no fork)", id);
  if (auto kept = keep_replaced_texts(db, *files, parsed->files); !kept)
    return std::unexpected(std::move(kept.error()));
  auto won = full;
  won.remote_checksum = entry.checksum.value_or(detail.checksum.value_or(""));
  if (auto done = write_parsed(db, std::move(*parsed), skipped_groups, won); !done)
    return std::unexpected(std::move(done.error()));
  count(report, id, false);
  return true;
}

CloudResult<void> write_remote_copy(const tvl_sync::SyncStore& db, std::string_view snippet_id,
                                    const tvl_cloud::PersonalGistDetail& detail,
                                    const tvl_models::PersonalGistState& state,
                                    bool keep_local_texts) {
  auto parsed = parse_gist_content(detail.content);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->snippet.key != snippet_id) {
    return std::unexpected(CloudError::api(
        0, "invalid_gist", "gist snippet key does not match its id: " + parsed->snippet.key));
  }
  if (keep_local_texts) {
    auto local = db.library().get_snippet_raw(snippet_id);
    if (!local) return std::unexpected(CloudError::from(local.error()));
    if (*local) {
      auto files = collect_files(db, **local);
      if (!files) return std::unexpected(std::move(files.error()));
      if (auto kept = keep_replaced_texts(db, *files, parsed->files); !kept) return kept;
    }
  }
  return write_parsed(db, std::move(*parsed), {}, state);
}

CloudResult<bool> apply_remote_delete(const tvl_sync::SyncStore& db, std::string_view snippet_id,
                                      PullReport& report) {
  auto local = db.library().get_snippet_raw(snippet_id);
  if (!local) return std::unexpected(CloudError::from(local.error()));
  if (!*local) {
    if (auto gone = db.personal_sync().delete_personal_gist_state(snippet_id); !gone)
      return std::unexpected(CloudError::from(gone.error()));
    return false;
  }
  auto files = collect_files(db, **local);
  if (!files) return std::unexpected(std::move(files.error()));
  auto state = db.personal_sync().get_personal_gist_state(snippet_id);
  if (!state) return std::unexpected(CloudError::from(state.error()));
  if (!*state || (*state)->checksum != gist_sync_checksum(**local, *files)) {
    report.failures.push_back(
        {std::string(snippet_id), "remote deleted but local edited; kept local"});
    return false;
  }
  if (auto done = db.personal_sync().apply_personal_deletion(snippet_id); !done)
    return std::unexpected(CloudError::from(done.error()));
  ++report.stats.deleted;
  report.changes.push_back({std::string(snippet_id), "deleted"});
  return true;
}

CloudResult<void> forget_state_checksum(const tvl_sync::SyncStore& db,
                                        std::string_view snippet_id) {
  auto state = db.personal_sync().get_personal_gist_state(snippet_id);
  if (!state) return std::unexpected(CloudError::from(state.error()));
  if (!*state || (*state)->checksum.empty()) return {};
  auto cleared = **state;
  cleared.checksum.clear();
  if (auto put = db.personal_sync().put_personal_gist_state(cleared); !put)
    return std::unexpected(CloudError::from(put.error()));
  return {};
}

}  // namespace tvl_cloud::personal
