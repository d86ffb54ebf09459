#include "tvl_cloud/personal_groups.h"

#include <unordered_set>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "pass_common.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace log = orvane_utils::log;
namespace rebase = tvl_sync::group_rebase;
using tvl_cloud::CloudError;
using tvl_cloud::CloudResult;

using detail::kTarget;

bool is_root_group_key(std::string_view key) {
  return key.starts_with(tvl_models::kRootGroupKeyPrefix);
}

bool untouchable(std::string_view key) {
  return tvl_db::SharedGroups::is_shared_key(key) || is_root_group_key(key);
}

// Whether the snippet changed here since it was last in step; never in
// step counts as changed.
CloudResult<bool> edited_since_sync(const tvl_sync::SyncStore& db, const tvl_models::Snippet& s) {
  auto state = db.personal_sync().get_personal_gist_state(s.key);
  if (!state) return std::unexpected(CloudError::from(state.error()));
  if (!*state) return true;
  auto files = collect_files(db, s);
  if (!files) return std::unexpected(std::move(files.error()));
  return (*state)->checksum != gist_sync_checksum(s, *files);
}

// The snippets of the subtree that were edited here since their last sync.
CloudResult<std::vector<std::string>> edited_snippets_below(const tvl_sync::SyncStore& db,
                                                            const tvl_models::Group& top) {
  std::vector<std::string> edited;
  std::unordered_set<std::string> entered{top.key};
  std::vector<tvl_models::Group> pending{top};
  while (!pending.empty()) {
    const tvl_models::Group g = std::move(pending.back());
    pending.pop_back();
    for (const auto& child : g.children) {
      if (child.starts_with(tvl_models::kGroupKeyPrefix)) {
        if (!entered.insert(child).second) continue;
        auto sub = db.library().get_group(child);
        if (!sub) return std::unexpected(CloudError::from(sub.error()));
        if (*sub) pending.push_back(std::move(**sub));
        continue;
      }
      auto s = db.library().get_snippet_raw(child);
      if (!s) return std::unexpected(CloudError::from(s.error()));
      if (!*s) continue;
      auto changed = edited_since_sync(db, **s);
      if (!changed) return std::unexpected(std::move(changed.error()));
      if (*changed) edited.push_back(child);
    }
  }
  return edited;
}

std::optional<std::string> pulled_parent(const std::optional<std::string>& parent_id) {
  if (!parent_id || parent_id->empty()) return std::nullopt;
  return rebase::cloud_parent_id(*parent_id);
}

}  // namespace

CloudResult<GroupApplied> apply_remote_group(const tvl_sync::SyncStore& db,
                                             const tvl_cloud::PersonalGroupDir& pulled) {
  const std::string& id = pulled.group_id;
  if (untouchable(id)) return GroupApplied{};
  auto local = db.library().get_group(id);
  if (!local) return std::unexpected(CloudError::from(local.error()));

  if (pulled.deleted_at) {
    if (!*local) return GroupApplied{};
    auto keep = edited_snippets_below(db, **local);
    if (!keep) return std::unexpected(std::move(keep.error()));
    auto deleted = db.personal_sync().apply_personal_group_deletion(id, *keep);
    if (!deleted) return std::unexpected(CloudError::from(deleted.error()));
    return GroupApplied{.changed = *deleted};
  }

  if (!*local) {
    auto made = db.personal_sync().upsert_personal_group_meta(id, pulled.title, pulled.parent_id,
                                                              std::nullopt, std::nullopt);
    if (!made) return std::unexpected(CloudError::from(made.error()));
    auto marked = apply_moved_marker(db, id, pulled.moved_to_shared_group_id);
    if (!marked) return std::unexpected(std::move(marked.error()));
    return GroupApplied{.changed = *made || *marked};
  }

  const auto sort =
      static_cast<std::int64_t>(db.personal_sync().personal_group_sibling_sort(**local));
  const auto local_side = rebase::group_baseline(**local, sort);
  const rebase::GroupBaseline remote_side{.title = pulled.title,
                                          .prefix = (*local)->prefix,
                                          .parent_id = pulled_parent(pulled.parent_id),
                                          .sort = sort};
  auto base = load_group_baseline(db, **local, sort);
  if (!base) return std::unexpected(std::move(base.error()));
  const auto result = rebase::rebase_group(local_side, remote_side, *base);
  if (result.conflict) {
    log::warn(kTarget,
              "[TVLCloud] personal group {} meta conflict; kept local overlapping fields, will push",
              id);
  }
  auto upserted = db.personal_sync().upsert_personal_group_meta(
      id, result.merged.title, result.merged.parent_id, result.merged.prefix, std::nullopt);
  if (!upserted) return std::unexpected(CloudError::from(upserted.error()));
  auto marked = apply_moved_marker(db, id, pulled.moved_to_shared_group_id);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return GroupApplied{.changed = *upserted || *marked, .local_differs = result.changed};
}

CloudResult<bool> apply_moved_marker(const tvl_sync::SyncStore& db, std::string_view group_key,
                                     const std::optional<std::string>& shared_id) {
  if (!shared_id) return false;
  const std::string_view trimmed = orvane_utils::text::trim(*shared_id);
  if (trimmed.empty() || untouchable(group_key)) return false;
  auto set = db.shared_groups().set_personal_group_shared_id(group_key, std::string(trimmed));
  if (!set) return std::unexpected(CloudError::from(set.error()));
  return *set;
}

CloudResult<std::optional<rebase::GroupBaseline>> load_group_baseline(
    const tvl_sync::SyncStore& db, const tvl_models::Group& group, std::int64_t sort) {
  auto state = db.personal_sync().get_personal_group_state(group.key);
  if (!state) return std::unexpected(CloudError::from(state.error()));
  if (!*state) return std::optional<rebase::GroupBaseline>{};
  const auto& s = **state;
  if (s.has_snapshot) {
    return std::optional<rebase::GroupBaseline>{
        rebase::GroupBaseline{.title = s.title, .prefix = s.prefix, .parent_id = s.parent_id,
                              .sort = s.sort}};
  }
  if (group_meta_checksum(group) == s.checksum) {
    return std::optional<rebase::GroupBaseline>{rebase::group_baseline(group, sort)};
  }
  return std::optional<rebase::GroupBaseline>{};
}

CloudResult<void> persist_group_snapshot(const tvl_sync::SyncStore& db,
                                         std::string_view group_key) {
  auto group = db.library().get_group(group_key);
  if (!group) return std::unexpected(CloudError::from(group.error()));
  if (!*group || untouchable((*group)->key)) return {};
  const auto& g = **group;
  const tvl_models::PersonalGroupState state{
      .group_id = g.key,
      .checksum = group_meta_checksum(g),
      .title = g.title,
      .parent_id = rebase::cloud_parent_id(g.super_key),
      .prefix = g.prefix,
      .sort = static_cast<std::int64_t>(db.personal_sync().personal_group_sibling_sort(g)),
      .has_snapshot = true};
  if (auto put = db.personal_sync().put_personal_group_state(state); !put)
    return std::unexpected(CloudError::from(put.error()));
  return {};
}

CloudResult<void> remember_pulled_group_states(const tvl_sync::SyncStore& db,
                                               const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    if (auto done = persist_group_snapshot(db, key); !done) return done;
  }
  return {};
}

CloudResult<void> stamp_pulled_order(const tvl_sync::SyncStore& db,
                                     const tvl_cloud::PersonalParentOrderDir& order) {
  const std::string parent = db.personal_sync().resolve_personal_parent_id(order.parent_id);
  if (parent.empty()) return {};
  std::vector<std::string> kept;
  for (const auto& id : order.child_ids) {
    auto child = db.library().get_group(id);
    if (child && *child && (*child)->super_key == parent) kept.push_back(id);
  }
  const tvl_models::PersonalParentOrderState state{
      .parent_key = parent, .checksum = order_checksum(kept), .rev = order.rev};
  if (auto put = db.personal_sync().put_personal_order_state(state); !put)
    return std::unexpected(CloudError::from(put.error()));
  return {};
}

}  // namespace tvl_cloud::personal
