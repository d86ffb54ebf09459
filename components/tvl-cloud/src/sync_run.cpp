#include "tvl_cloud/sync_run.h"

#include <utility>

#include "tvl_cloud/personal.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

CloudResult<void> repair(const tvl_sync::SyncStore& db, bool& changed) {
  auto membership = db.personal_sync().repair_personal_snippet_membership();
  if (!membership) return std::unexpected(CloudError::from(membership.error()));
  auto reparked = db.shared_groups().repark_personal_groups_from_shared_cache();
  if (!reparked) return std::unexpected(CloudError::from(reparked.error()));
  if (*membership || *reparked) changed = true;
  return {};
}

CloudResult<void> clean_up(const tvl_sync::SyncStore& db, bool& changed) {
  auto stripped = strip_legacy_fork_marks(db);
  if (!stripped) return std::unexpected(std::move(stripped.error()));
  if (*stripped) changed = true;
  auto collapsed = collapse_same_fingerprint_clones(db);
  if (!collapsed) return std::unexpected(std::move(collapsed.error()));
  if (*collapsed) changed = true;
  return {};
}

// The personal pass of the run's direction, on the run's one client.
CloudResult<tvl_models::CloudSyncReport> personal_pass(const SyncContext& ctx,
                                                       const tvl_cloud::TvlCloudClient& client,
                                                       bool pull_only, bool& changed) {
  auto config = ctx.db.settings().get_config();
  if (!config) return std::unexpected(CloudError::from(config.error()));
  if (!config->cloud_personal_sync_active()) {
    return empty_personal_report("Personal gist sync is off");
  }
  if (auto clash = guard_personal_byo(*config); !clash) return std::unexpected(clash.error());

  PullReport parts;
  // What the passes change of the library counts; the states the pushes
  // write do not.
  if (!pull_only) {
    if (auto done = push_tombstones(ctx, client, parts); !done)
      return std::unexpected(done.error());
  }
  if (auto done = pull_personal(ctx, client, *config, parts, changed); !done)
    return std::unexpected(done.error());
  if (auto done = clean_up(ctx.db, changed); !done) return std::unexpected(done.error());
  if (!pull_only) {
    if (auto done = push_personal_gists(ctx, client, parts, std::nullopt); !done)
      return std::unexpected(done.error());
    if (auto done = push_personal_groups(ctx, client); !done) return std::unexpected(done.error());
    if (auto done = push_personal_orders(ctx, client); !done) return std::unexpected(done.error());
  }
  if (auto done = repair(ctx.db, changed); !done) return std::unexpected(done.error());
  return personal_report(pull_only ? "pull" : "sync", std::move(parts));
}

CloudResult<tvl_models::CloudSyncReport> passes(const SyncContext& ctx, bool pull_only,
                                                bool& changed) {
  if (auto registered = tvl_cloud::TvlCloudClient::register_device(ctx.db.settings(), ctx.endpoint);
      !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  auto client = tvl_cloud::client_from_config(ctx.db.settings(), ctx.endpoint);
  if (!client) return std::unexpected(std::move(client.error()));
  auto shared = sync_shared_groups(ctx, *client, changed);
  if (!shared) return std::unexpected(std::move(shared.error()));
  auto personal = personal_pass(ctx, *client, pull_only, changed);
  if (!personal) return std::unexpected(std::move(personal.error()));
  return merge_cloud_reports(std::move(*shared), std::move(*personal));
}

}  // namespace

CloudResult<tvl_models::CloudSyncReport> run_sync(const SyncContext& ctx, tvl_sync::SyncLock& lock,
                                                  bool pull_only) {
  const auto held = lock.hold();
  bool changed = false;
  auto report = passes(ctx, pull_only, changed);
  // Whatever the passes wrote before one failed is in the library: the
  // expansions must follow it, and the tree writes must reach the disk.
  if (changed) {
    if (auto rebuilt = ctx.db.library().reset_triggers(); !rebuilt && report) {
      report = std::unexpected(CloudError::from(rebuilt.error()));
    }
  }
  if (auto flushed = ctx.db.flush(); !flushed && report) {
    report = std::unexpected(CloudError::from(flushed.error()));
  }
  return report;
}

CloudResult<void> unbind_current_device(const tvl_sync::SyncStore& db,
                                        tvl_cloud::endpoint::Endpoint& endpoint) {
  auto config = db.settings().get_config();
  if (!config) return std::unexpected(CloudError::from(config.error()));
  if (!config->cloud_token || config->cloud_token->empty()) return {};
  auto client = tvl_cloud::TvlCloudClient::create(
      endpoint.endpoints(), endpoint.resolve_api_base(config->cloud_api_base), config->cloud_token);
  if (!client) return {};
  auto removed = client->unbind_device(device_id_from_machine(config->machine_id));
  if (removed) return {};
  const auto& e = removed.error();
  if (e.kind == CloudError::Kind::NotConfigured || e.kind == CloudError::Kind::Unauthorized ||
      (e.kind == CloudError::Kind::Api && e.status == 404)) {
    return {};
  }
  return removed;
}

}  // namespace tvl_cloud::personal
