// The runs of gist sync: the pull, the push, the full sync and the
// single-snippet push and pull, each from the settings to its report.

#include "tvl_sync/gist_sync.h"

#include <map>

#include "gist_engine.h"
#include "orvane_utils/log.h"
#include "tvl_models/time_stamp.h"
#include "tvl_sync/gist.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/report.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kCoreTarget = "tvl_sync";
constexpr std::string_view kCloudSyncTarget = "tvl_sync::gist";

using tvl_models::CloudSyncReport;
using tvl_models::Snippet;

// The stored snippet a one-snippet push or pull works on.
SyncResult<Snippet> stored_snippet(const SyncStore& db, std::string_view key) {
  auto snippet = db.library().get_snippet_raw(key);
  if (!snippet) return std::unexpected(SyncError::database(snippet.error()));
  if (!*snippet)
    return std::unexpected(
        SyncError::of(SyncError::Kind::Sync, "Snippet not found: " + std::string(key)));
  return std::move(**snippet);
}

SyncResult<CommonGist> fetch_one(const CodeHostClient& client, std::string_view id) {
  return std::visit(
      [&](const auto& c) -> SyncResult<CommonGist> {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, GitLabClient>) {
          return c.get_snippet(id);
        } else {
          return c.get_gist(id);
        }
      },
      client);
}

void fail(SyncTally& tally, std::string key, const SyncError& error) {
  ++tally.stats.failed;
  tally.failures.push_back({std::move(key), error.text()});
}

CloudSyncReport report_of(std::string action, std::string message, SyncTally tally,
                          std::int64_t now) {
  CloudSyncReport report;
  report.success = tally.stats.failed == 0;
  report.action = std::move(action);
  report.message = append_failure_summary(std::move(message), tally);
  report.stats = tally.stats;
  report.changes = std::move(tally.changes);
  report.failures = std::move(tally.failures);
  report.timestamp = now;
  return report;
}

SyncTally tally_of(CloudSyncReport report) {
  return {std::move(report.changes), std::move(report.failures), report.stats};
}

// A snippet skipped is said, not counted among the created or updated.
std::string push_message(const tvl_models::SyncStats& s, std::size_t skipped) {
  std::string message = fmt::format("Push completed: {} created, {} updated, {} deleted, {} failed",
                                    s.created, s.updated, s.deleted, s.failed);
  if (skipped != 0) message += fmt::format(", {} skipped (no text to send)", skipped);
  return message;
}

}  // namespace

GistSync::GistSync(SyncStore db, GistSyncOptions options)
    : db_(std::move(db)), options_(std::move(options)) {
  if (!options_.plugin_hook) options_.plugin_hook = std::make_shared<const PluginHook>();
}

std::int64_t GistSync::now() const {
  return options_.now ? options_.now() : debounce::system_seconds();
}

SyncResult<CodeHostClient> GistSync::client_for_run(std::string_view start_line) const {
  auto config = db_.settings().get_config();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  if (!start_line.empty())
    orvane_utils::log::info(kCoreTarget, "[CloudSync] {} {}...", start_line, config->account_type);
  return choose_code_host(*config, options_.hosts);
}

SyncResult<CloudSyncReport> GistSync::pull_from_cloud(SyncLock& lock) const {
  const auto held = lock.hold();
  return pull_unlocked();
}

SyncResult<CloudSyncReport> GistSync::pull_unlocked() const {
  auto client = client_for_run("Starting pull from");
  if (!client) return std::unexpected(std::move(client.error()));
  orvane_utils::log::info(kCloudSyncTarget, "[CloudSync] Starting sync from cloud...");
  auto listing = detail::list_all(*client);
  if (!listing) return std::unexpected(std::move(listing.error()));
  orvane_utils::log::info(kCloudSyncTarget, "[CloudSync] Found {} gists", listing->gists.size());
  auto root = db_.library().get_root_group();
  if (!root) return std::unexpected(SyncError::database(root.error()));
  if (!*root)
    return std::unexpected(SyncError::of(SyncError::Kind::Database, "Root group not found"));

  // One read of the library for the whole listing: a gist applied later
  // still sees the snippets as they were, and the batch of each update
  // checks that its snippet is still that record.
  auto snippets = detail::snippets_with_deletions(db_);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  std::map<std::string, const Snippet*, std::less<>> by_gid;
  // Those still waiting for their first push, one of which a gist may be
  // the lost create of.
  std::vector<const Snippet*> waiting;
  for (const auto& s : *snippets) {
    if (s.gid) {
      by_gid.try_emplace(*s.gid, &s);
    } else if (s.flag == tvl_models::kSnippetCreatedLocally) {
      waiting.push_back(&s);
    }
  }

  const debounce::OwnWrites own;
  SyncTally tally;
  for (const auto& failure : listing->failed) {
    orvane_utils::log::error(kCloudSyncTarget, "[CloudSync] Failed to sync gist {}: {}", failure.id,
                             failure.error.text());
    fail(tally, failure.id, failure.error);
  }
  bool updated_any = false;
  for (const auto& gist : listing->gists) {
    const auto linked = by_gid.find(gist.id);
    if (linked == by_gid.end()) {
      auto made = detail::link_older_create(*this, db_, gist, waiting);
      if (!made) {
        orvane_utils::log::error(kCloudSyncTarget, "[CloudSync] Failed to sync gist {}: {}", gist.id,
                                 made.error().text());
        fail(tally, gist.id, made.error());
        continue;
      }
      if (*made) continue;
    }
    auto outcome = detail::apply_gist(*this, db_, gist, (*root)->key,
                                      linked == by_gid.end() ? nullptr : linked->second);
    if (!outcome) {
      orvane_utils::log::error(kCloudSyncTarget, "[CloudSync] Failed to sync gist {}: {}", gist.id,
                               outcome.error().text());
      fail(tally, gist.id, outcome.error());
      continue;
    }
    if (const auto* created = std::get_if<GistCreated>(&*outcome)) {
      ++tally.stats.created;
      tally.changes.push_back({created->key, "created"});
    } else if (const auto* updated = std::get_if<GistUpdated>(&*outcome)) {
      ++tally.stats.updated;
      tally.changes.push_back({updated->key, "updated"});
      updated_any = true;
    }
  }
  if (updated_any) {
    if (auto done = detail::finish_pull_writes(db_); !done) {
      // The records are written; only their durability and the trigger
      // list are in doubt, and the next change of the library makes both.
      orvane_utils::log::error(kCloudSyncTarget, "[CloudSync] Failed to finish pulled changes: {}",
                               done.error().text());
      fail(tally, "", done.error());
    }
  }
  const auto& s = tally.stats;
  orvane_utils::log::info(kCloudSyncTarget,
                          "[CloudSync] Sync completed: {} created, {} updated, {} failed",
                          s.created, s.updated, s.failed);
  std::string message = fmt::format("Pull completed: {} created, {} updated, {} failed", s.created,
                                    s.updated, s.failed);
  return report_of("pull", std::move(message), std::move(tally), now());
}

SyncResult<CloudSyncReport> GistSync::push_to_cloud(SyncLock& lock) const {
  const auto held = lock.hold();
  return push_unlocked();
}

SyncResult<CloudSyncReport> GistSync::push_unlocked() const {
  auto client = client_for_run("Starting push to");
  if (!client) return std::unexpected(std::move(client.error()));
  orvane_utils::log::info(kCloudSyncTarget, "[CloudSync] Uploading pending changes...");
  auto snippets = detail::snippets_with_deletions(db_);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  const auto pending = gist::filter_pending_snippets(*snippets, db_.library());
  orvane_utils::log::info(kCloudSyncTarget, "[CloudSync] Found {} pending snippets",
                          pending.size());

  SyncTally tally;
  std::size_t skipped = 0;
  for (const auto& snippet : pending) {
    SyncResult<bool> done;
    std::string_view verb;
    switch (snippet.flag) {
      case tvl_models::kSnippetCreatedLocally:
        done = create_gist_for_snippet(*client, snippet);
        verb = "create";
        break;
      case tvl_models::kSnippetChangedLocally:
        done = update_gist_for_snippet(*client, snippet);
        verb = "update";
        break;
      case tvl_models::kSnippetDeletedLocally:
        if (auto deleted = delete_gist_for_snippet(*client, snippet); deleted) {
          done = true;
        } else {
          done = std::unexpected(std::move(deleted.error()));
        }
        verb = "delete";
        break;
      default:
        continue;
    }
    if (!done) {
      orvane_utils::log::error(kCloudSyncTarget, "[CloudSync] Failed to {} gist for {}: {}", verb,
                               snippet.key, done.error().text());
      fail(tally, snippet.key, done.error());
      continue;
    }
    if (!*done) {
      ++skipped;
      continue;
    }
    if (snippet.flag == tvl_models::kSnippetDeletedLocally) {
      ++tally.stats.deleted;
      tally.changes.push_back({snippet.key, "deleted"});
    } else {
      ++(snippet.flag == tvl_models::kSnippetCreatedLocally ? tally.stats.created
                                                            : tally.stats.updated);
      tally.changes.push_back({snippet.key, "updated"});
    }
  }
  const auto& s = tally.stats;
  orvane_utils::log::info(
      kCloudSyncTarget,
      "[CloudSync] Upload completed: {} created, {} updated, {} deleted, {} failed", s.created,
      s.updated, s.deleted, s.failed);
  return report_of("push", push_message(s, skipped), std::move(tally), now());
}

SyncResult<CloudSyncReport> GistSync::cloud_full_sync(SyncLock& lock) const {
  const auto held = lock.hold();
  auto config = db_.settings().get_config();
  if (!config) return std::unexpected(SyncError::database(config.error()));
  if (config->account_type == "local") {
    return std::unexpected(SyncError::of(SyncError::Kind::InvalidAccountType,
                                         "local account doesn't support cloud sync"));
  }
  orvane_utils::log::info(kCoreTarget, "[CloudSync] Starting full sync (push first, then pull)...");
  auto pushed = push_unlocked();
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  SyncTally tally = tally_of(std::move(*pushed));
  if (auto pulled = pull_unlocked(); pulled) {
    SyncTally pull = tally_of(std::move(*pulled));
    tally.stats.created += pull.stats.created;
    tally.stats.updated += pull.stats.updated;
    tally.stats.failed += pull.stats.failed;
    std::ranges::move(pull.changes, std::back_inserter(tally.changes));
    std::ranges::move(pull.failures, std::back_inserter(tally.failures));
  } else {
    // What the push did is done on the host and here: its counts stay in
    // the answer, beside the pull's failure.
    fail(tally, "", pulled.error());
  }
  const auto& s = tally.stats;
  std::string message = fmt::format("Sync completed: {} created, {} updated, {} deleted, {} failed",
                                    s.created, s.updated, s.deleted, s.failed);
  return report_of("sync", std::move(message), std::move(tally), now());
}

SyncResult<CloudSyncReport> GistSync::cloud_push_snippet(SyncLock& lock,
                                                                 std::string_view key) const {
  const auto held = lock.hold();
  auto client = client_for_run("");
  if (!client) return std::unexpected(std::move(client.error()));
  auto snippet = stored_snippet(db_, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  SyncTally tally;
  if (snippet->flag == tvl_models::kSnippetDeletedLocally) {
    if (auto done = delete_gist_for_snippet(*client, *snippet); !done)
      return std::unexpected(std::move(done.error()));
    tally.stats.deleted = 1;
    tally.changes.push_back({snippet->key, "deleted"});
  } else {
    const bool creating = !snippet->gid;
    auto done = creating ? create_gist_for_snippet(*client, *snippet)
                         : update_gist_for_snippet(*client, *snippet);
    if (!done) return std::unexpected(std::move(done.error()));
    if (!*done) {
      const auto stats = tally.stats;
      return report_of("push", push_message(stats, 1), std::move(tally), now());
    }
    ++(creating ? tally.stats.created : tally.stats.updated);
    tally.changes.push_back({snippet->key, "updated"});
  }
  const auto stats = tally.stats;
  return report_of("push", push_message(stats, 0), std::move(tally), now());
}

SyncResult<CloudSyncReport> GistSync::cloud_pull_snippet(SyncLock& lock,
                                                                 std::string_view key) const {
  const auto held = lock.hold();
  auto client = client_for_run("");
  if (!client) return std::unexpected(std::move(client.error()));
  auto snippet = stored_snippet(db_, key);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  if (!snippet->gid) {
    return std::unexpected(
        SyncError::of(SyncError::Kind::Sync, "Snippet has not been synced to cloud yet"));
  }
  auto gist = fetch_one(*client, *snippet->gid);
  if (!gist) return std::unexpected(std::move(gist.error()));
  const auto metadata = gist::extract_gist_metadata(*gist).second;

  // A snippet with changes of its own not yet pushed is overwritten only by
  // a gist changed after them; one in step has nothing to lose.
  bool take = snippet->flag == tvl_models::kSnippetInStep;
  if (!take && snippet->flag != tvl_models::kSnippetDeletedLocally && gist->updated_at) {
    const auto cloud = tvl_models::parse_rfc3339(*gist->updated_at);
    const auto mine = tvl_models::parse_rfc3339(snippet->updated_at);
    take = cloud && (!mine || *cloud > *mine);
  }
  SyncTally tally;
  if (take) {
    auto updated = update_snippet_from_gist(*snippet, *gist, metadata);
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (*updated) {
      tally.stats.updated = 1;
      tally.changes.push_back({snippet->key, "updated"});
    }
  }
  const auto& s = tally.stats;
  std::string message = fmt::format("Pull completed: {} created, {} updated, {} failed", s.created,
                                    s.updated, s.failed);
  return report_of("pull", std::move(message), std::move(tally), now());
}

}  // namespace tvl_sync
