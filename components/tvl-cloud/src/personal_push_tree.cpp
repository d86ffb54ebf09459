#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane_utils/log.h"
#include "pass_common.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_groups.h"
#include "tvl_cloud/request_stream.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_models/group.h"
#include "tvl_sync/group_rebase.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
using detail::fail;
using detail::kTarget;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

constexpr std::size_t kMaxOrderChildren = 200;

struct GroupUpload {
  tvl_models::Group group;
  std::string checksum;
};

struct OrderUpload {
  std::string parent_key;
  std::vector<std::string> child_keys;
  std::string checksum;
  std::int64_t base_rev = 0;
};

bool is_gone(const CloudError& e) { return e.kind == CloudError::Kind::Api && e.status == 404; }

// No root group, or no snippet left while states remain: the library here
// is missing or unreadable, not emptied by the user one deletion at a time.
CloudResult<bool> library_looks_lost(const tvl_sync::SyncStore& db,
                                     const std::vector<tvl_models::Snippet>& snippets,
                                     const std::vector<tvl_models::PersonalGistState>& states) {
  auto root = db.library().get_root_group();
  if (!root) return std::unexpected(CloudError::from(root.error()));
  return !*root || (snippets.empty() && !states.empty());
}

}  // namespace

CloudResult<void> push_personal_groups(const SyncContext& ctx,
                                       const tvl_cloud::TvlCloudClient& client) {
  auto& db = ctx.db;
  auto groups = db.library().get_groups();
  if (!groups) return std::unexpected(CloudError::from(groups.error()));
  std::vector<GroupUpload> uploads;
  for (auto& group : *groups) {
    if (tvl_db::SharedGroups::is_shared_key(group.key) ||
        group.key.starts_with(tvl_models::kRootGroupKeyPrefix)) {
      continue;
    }
    std::string checksum = group_meta_checksum(group);
    auto state = db.personal_sync().get_personal_group_state(group.key);
    if (!state) return std::unexpected(CloudError::from(state.error()));
    if (*state && (*state)->checksum == checksum) continue;
    uploads.push_back({std::move(group), std::move(checksum)});
  }
  auto answers = bounded_requests(ctx.runtime, std::move(uploads), [&client](const GroupUpload& u) {
    return client.put_personal_group(u.group.key, u.group.title,
                                     tvl_sync::group_rebase::cloud_parent_id(u.group.super_key));
  });
  for (const auto& [upload, answer] : answers) {
    if (!answer) {
      log::warn(kTarget, "[TVLCloud] personal group push {}: {}", upload.group.key,
                answer.error().text());
      continue;
    }
    if (auto kept = persist_group_snapshot(db, upload.group.key); !kept) return kept;
  }
  return {};
}

CloudResult<void> push_personal_orders(const SyncContext& ctx,
                                       const tvl_cloud::TvlCloudClient& client) {
  auto& db = ctx.db;
  auto payloads = db.personal_sync().personal_parent_order_payloads();
  if (!payloads) return std::unexpected(CloudError::from(payloads.error()));
  std::vector<OrderUpload> uploads;
  for (auto& p : *payloads) {
    if (p.child_keys.size() > kMaxOrderChildren) {
      log::warn(kTarget, "[TVLCloud] personal order {} has {} children > {}, skip PUT",
                p.parent_key, p.child_keys.size(), kMaxOrderChildren);
      continue;
    }
    std::string checksum = order_checksum(p.child_keys);
    auto state = db.personal_sync().get_personal_order_state(p.parent_key);
    if (!state) return std::unexpected(CloudError::from(state.error()));
    if (*state && (*state)->checksum == checksum) continue;
    uploads.push_back({std::move(p.parent_key), std::move(p.child_keys), std::move(checksum),
                       *state ? (*state)->rev : 0});
  }
  using Answer = std::pair<std::int64_t, CloudResult<tvl_cloud::PersonalOrderPutResponse>>;
  auto answers = bounded_requests(ctx.runtime, std::move(uploads), [&client](const OrderUpload& u) {
    const auto parent = tvl_sync::group_rebase::cloud_parent_id(u.parent_key);
    std::int64_t base = u.base_rev;
    auto answer = client.put_personal_orders(parent, u.child_keys, base);
    if (!answer && answer.error().kind == CloudError::Kind::VersionConflict &&
        answer.error().current_version >= 0 && answer.error().current_version != base) {
      base = answer.error().current_version;
      answer = client.put_personal_orders(parent, u.child_keys, base);
    }
    return Answer{base, std::move(answer)};
  });
  // A service without the order route answers 404 to every order: the
  // orders it did take before are still recorded, so that they are not
  // sent again over whatever the service holds by then.
  bool route_absent = false;
  for (const auto& [upload, outcome] : answers) {
    const auto& [base, answer] = outcome;
    if (answer) {
      const std::int64_t next =
          base == std::numeric_limits<std::int64_t>::max() ? base : base + 1;
      const tvl_models::PersonalParentOrderState state{
          .parent_key = upload.parent_key, .checksum = upload.checksum,
          .rev = answer->rev.value_or(next)};
      if (auto put = db.personal_sync().put_personal_order_state(state); !put)
        return std::unexpected(CloudError::from(put.error()));
      continue;
    }
    if (is_gone(answer.error())) {
      if (!route_absent) {
        log::info(kTarget, "[TVLCloud] PUT /sync/me/orders 404; worker 尚未部署 order API，跳过");
      }
      route_absent = true;
      continue;
    }
    if (!route_absent) {
      log::warn(kTarget, "[TVLCloud] personal order push {}: {}", upload.parent_key,
                answer.error().text());
    }
  }
  return {};
}

CloudResult<void> push_tombstones(const SyncContext& ctx, const tvl_cloud::TvlCloudClient& client,
                                  PullReport& report) {
  auto& db = ctx.db;
  auto snippets = db.library().get_snippets_raw();
  if (!snippets) return std::unexpected(CloudError::from(snippets.error()));
  auto states = db.personal_sync().list_personal_gist_states();
  if (!states) return std::unexpected(CloudError::from(states.error()));
  auto lost = library_looks_lost(db, *snippets, *states);
  if (!lost) return std::unexpected(std::move(lost.error()));
  if (*lost) {
    log::warn(kTarget, "[TVLCloud] {}", kMassDeletionRefused);
    fail(report, "", std::string(kMassDeletionRefused));
    return {};
  }

  std::unordered_set<std::string> live;
  for (const auto& s : *snippets) live.insert(s.key);
  std::vector<tvl_models::PersonalGistState> gone;
  for (auto& state : *states) {
    if (!live.contains(state.snippet_id)) gone.push_back(std::move(state));
  }
  auto deleted = bounded_requests(ctx.runtime, std::move(gone),
                                  [&client](const tvl_models::PersonalGistState& s) {
                                    return client.delete_personal_gist(s.snippet_id,
                                                                       s.cloud_version);
                                  });
  for (const auto& [state, answer] : deleted) {
    if (!answer && answer.error().kind == CloudError::Kind::VersionConflict) {
      // Edited elsewhere since this device last saw it: deleting it at the
      // new version would throw away an edit nobody here has seen. The
      // state goes, so the pull brings the edited snippet back.
      log::info(kTarget, "[TVLCloud] personal gist {} changed on cloud after its deletion here; "
                         "left for the pull",
                state.snippet_id);
      if (auto forgot = db.personal_sync().delete_personal_gist_state(state.snippet_id); !forgot)
        return std::unexpected(CloudError::from(forgot.error()));
      continue;
    }
    if (!answer) {
      fail(report, state.snippet_id, answer.error().text());
      continue;
    }
    if (auto forgot = db.personal_sync().delete_personal_gist_state(state.snippet_id); !forgot)
      return std::unexpected(CloudError::from(forgot.error()));
    ++report.stats.deleted;
    report.changes.push_back({state.snippet_id, "deleted"});
  }

  auto groups = pending_group_tombstones(db);
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::vector<std::string> group_keys(groups->begin(), groups->end());
  auto removed = bounded_requests(ctx.runtime, std::move(group_keys),
                                  [&client](const std::string& key) {
                                    return client.delete_personal_group(key);
                                  });
  for (const auto& [key, answer] : removed) {
    const bool moved = !answer && answer.error().kind == CloudError::Kind::Api &&
                       answer.error().status == 409 && answer.error().code == "moved_to_org";
    if (!answer && !moved) {
      log::warn(kTarget, "[TVLCloud] personal group tombstone {}: {}", key, answer.error().text());
      fail(report, key, answer.error().text());
      continue;
    }
    if (auto forgot = db.personal_sync().delete_personal_group_state(key); !forgot)
      return std::unexpected(CloudError::from(forgot.error()));
  }
  return {};
}

}  // namespace tvl_cloud::personal
