#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane_utils/log.h"
#include "pass_common.h"
#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/request_stream.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

using detail::fail;
using detail::kTarget;

std::int64_t after(std::int64_t base) {
  return base == std::numeric_limits<std::int64_t>::max() ? base : base + 1;
}

// The state of an accepted upload at `base`.
CloudResult<void> remember_upload(const tvl_sync::SyncStore& db, const GistCandidate& c,
                                  std::int64_t base, const tvl_cloud::PersonalPutResponse& answer) {
  const tvl_models::PersonalGistState state{.snippet_id = c.snippet.key,
                                            .cloud_version = answer.version.value_or(after(base)),
                                            .checksum = c.checksum,
                                            .remote_checksum = answer.checksum.value_or("")};
  if (auto put = db.personal_sync().put_personal_gist_state(state); !put)
    return std::unexpected(CloudError::from(put.error()));
  return {};
}

void count_upload(PullReport& report, const std::string& key, std::int64_t base) {
  if (base == 0) {
    ++report.stats.created;
    report.changes.push_back({key, "created"});
  } else {
    ++report.stats.updated;
    report.changes.push_back({key, "updated"});
  }
}

// The cloud's copy taken after a refused upload, at its version.
CloudResult<void> take_remote(const tvl_sync::SyncStore& db, const GistCandidate& c,
                              std::int64_t version, const std::string& remote,
                              const tvl_cloud::PersonalGistDetail& detail, bool local_lost,
                              PullReport& report) {
  const tvl_models::PersonalGistState state{.snippet_id = c.snippet.key,
                                            .cloud_version = version,
                                            .checksum = remote,
                                            .remote_checksum = detail.checksum.value_or("")};
  if (auto done = write_remote_copy(db, c.snippet.key, detail, state, local_lost); !done)
    return done;
  ++report.stats.updated;
  return {};
}

CloudResult<void> push_again(const tvl_sync::SyncStore& db, const tvl_cloud::TvlCloudClient& client,
                             const GistCandidate& c, std::int64_t version, PullReport& report) {
  auto again = client.put_personal_gist(c.snippet.key, version, c.payload);
  if (!again) {
    fail(report, c.snippet.key, again.error().text());
    return {};
  }
  if (auto kept = remember_upload(db, c, version, *again); !kept) return kept;
  ++report.stats.updated;
  return {};
}

// An upload refused because the cloud moved on to `version`.
CloudResult<void> settle_conflict(const tvl_sync::SyncStore& db,
                                  const tvl_cloud::TvlCloudClient& client, const GistCandidate& c,
                                  std::int64_t version, PullReport& report) {
  auto detail = client.get_personal_gist(c.snippet.key);
  if (!detail) {
    if (detail.error().kind == CloudError::Kind::Api && detail.error().status == 404)
      return recreate_personal_gist(db, client, c, version, report);
    fail(report, c.snippet.key, detail.error().text());
    return {};
  }
  const std::string remote = canonical_from_detail(*detail).value_or("");
  const auto decision = gist_merge_decision(c.checksum, remote, c.previous);
  log::info(kTarget, "[TVLCloud] merge {} {} (put 409) local={} remote={} last={}", c.snippet.key,
            decision_name(decision), checksum_prefix(c.checksum), checksum_prefix(remote),
            c.previous ? checksum_prefix(*c.previous) : std::string_view("none"));
  switch (decision) {
    case GistMergeDecision::ApplyRemote:
      return take_remote(db, c, version, remote, *detail, false, report);
    case GistMergeDecision::PushLocal:
      return push_again(db, client, c, version, report);
    case GistMergeDecision::Conflict:
      break;
  }
  auto parsed = parse_gist_content(detail->content);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (local_wins_conflict(c.snippet, parsed->snippet)) {
    log::info(kTarget, "[TVLCloud] conflict {} LWW local (put 409, same id)", c.snippet.key);
    auto files = collect_files(db, c.snippet);
    if (!files) return std::unexpected(std::move(files.error()));
    if (auto kept = keep_remote_texts(db, *files, parsed->files); !kept) return kept;
    return push_again(db, client, c, version, report);
  }
  log::info(kTarget, "[TVLCloud] conflict {} LWW remote (put 409, same id)", c.snippet.key);
  return take_remote(db, c, version, remote, *detail, true, report);
}

}  // namespace

std::int64_t recreate_base_version(std::int64_t version) { return version > 0 ? version : 0; }

CloudResult<void> recreate_personal_gist(const tvl_sync::SyncStore& db,
                                         const tvl_cloud::TvlCloudClient& client,
                                         const GistCandidate& candidate, std::int64_t suggested,
                                         PullReport& report) {
  std::int64_t base = recreate_base_version(suggested);
  log::info(kTarget, "[TVLCloud] personal gist {} missing on cloud; recreating at base_version={}",
            candidate.snippet.key, base);
  auto answer = client.put_personal_gist(candidate.snippet.key, base, candidate.payload);
  if (!answer && answer.error().kind == CloudError::Kind::VersionConflict &&
      answer.error().current_version >= 0 && answer.error().current_version != base) {
    base = answer.error().current_version;
    answer = client.put_personal_gist(candidate.snippet.key, base, candidate.payload);
  }
  if (!answer) {
    fail(report, candidate.snippet.key, answer.error().text());
    return {};
  }
  if (auto kept = remember_upload(db, candidate, base, *answer); !kept) return kept;
  if (!answer->skipped) count_upload(report, candidate.snippet.key, base);
  return {};
}

CloudResult<std::vector<GistCandidate>> gist_push_candidates(const tvl_sync::SyncStore& db,
                                                             const std::optional<std::string>& only,
                                                             PullReport& report) {
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(CloudError::from(snippets.error()));
  std::vector<GistCandidate> out;
  std::unordered_map<std::string, std::optional<tvl_models::Group>> groups;
  bool found = false;
  for (auto& snippet : *snippets) {
    if (only) {
      if (snippet.key != *only) continue;
      found = true;
    }
    if (tvl_db::SharedGroups::is_shared_key(snippet.key)) continue;
    auto files = collect_files(db, snippet);
    if (!files) return std::unexpected(std::move(files.error()));
    if (files->empty()) continue;
    if (should_skip_push_clone(snippet, *files)) {
      log::info(kTarget, "[TVLCloud] skip push clone {}", snippet.key);
      continue;
    }
    // Read once per group: a group of thousands of snippets is a large
    // record, and every one of its snippets names it.
    auto owner = groups.find(snippet.super_key);
    if (owner == groups.end()) {
      auto group = db.library().get_group(snippet.super_key);
      owner = groups.emplace(snippet.super_key, group ? std::move(*group) : std::nullopt).first;
    }
    std::string payload = build_personal_gist_payload(snippet, *files, owner->second);
    if (payload.size() > kMaxGistPayload) {
      fail(report, snippet.key, "snippet exceeds 512KB, skipped");
      continue;
    }
    std::string checksum = gist_sync_checksum(snippet, *files);
    auto state = db.personal_sync().get_personal_gist_state(snippet.key);
    if (!state) return std::unexpected(CloudError::from(state.error()));
    if (*state && (*state)->checksum == checksum) continue;
    GistCandidate c{.snippet = std::move(snippet),
                    .payload = std::move(payload),
                    .checksum = std::move(checksum)};
    if (*state) {
      c.previous = (*state)->checksum;
      c.base_version = (*state)->cloud_version;
    }
    out.push_back(std::move(c));
  }
  if (only && !found) {
    return std::unexpected(CloudError::api(404, "not_found", "Snippet not found locally"));
  }
  return out;
}

CloudResult<void> push_personal_gists(const SyncContext& ctx, const tvl_cloud::TvlCloudClient& client,
                                      PullReport& report, const std::optional<std::string>& only) {
  auto& db = ctx.db;
  auto candidates = gist_push_candidates(db, only, report);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  auto uploaded = bounded_requests(ctx.runtime, std::move(*candidates),
                                   [&client](const GistCandidate& c) {
                                     return client.put_personal_gist(c.snippet.key, c.base_version,
                                                                     c.payload);
                                   });
  for (auto& [c, answer] : uploaded) {
    if (answer) {
      if (auto kept = remember_upload(db, c, c.base_version, *answer); !kept) return kept;
      if (!answer->skipped) count_upload(report, c.snippet.key, c.base_version);
      continue;
    }
    const CloudError& error = answer.error();
    switch (error.kind) {
      case CloudError::Kind::Forbidden:
      case CloudError::Kind::PayloadTooLarge:
        fail(report, c.snippet.key, error.message);
        break;
      case CloudError::Kind::VersionConflict:
        if (auto done = settle_conflict(db, client, c, error.current_version, report); !done)
          return done;
        break;
      case CloudError::Kind::Api:
        if (error.status == 404) {
          if (auto done = recreate_personal_gist(db, client, c, 0, report); !done) return done;
          break;
        }
        [[fallthrough]];
      default:
        fail(report, c.snippet.key, error.text());
        break;
    }
  }
  return {};
}

}  // namespace tvl_cloud::personal
