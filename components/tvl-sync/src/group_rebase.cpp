#include "tvl_sync/group_rebase.h"

#include "tvl_models/group.h"

namespace tvl_sync::group_rebase {
namespace {

template <typename T, typename View>
Merged<T> merge(const View& local, const View& remote, const View& base) {
  if (local == remote) return {T(local), false};
  if (local == base) return {T(remote), false};
  if (remote == base) return {T(local), false};
  return {T(local), true};
}

bool same_metadata(const GroupBaseline& a, const GroupBaseline& b) {
  return a.title == b.title && a.parent_id == b.parent_id && a.prefix == b.prefix;
}

}  // namespace

Merged<std::string> merge_three_way(std::string_view local, std::string_view remote, std::string_view base) {
  return merge<std::string>(local, remote, base);
}

Merged<std::optional<std::string>> merge_three_way_optional(const std::optional<std::string>& local,
                                                            const std::optional<std::string>& remote,
                                                            const std::optional<std::string>& base) {
  return merge<std::optional<std::string>>(local, remote, base);
}

std::optional<std::string> cloud_parent_id(std::string_view parent_key) {
  if (parent_key.empty() || parent_key.starts_with(tvl_models::kRootGroupKeyPrefix)) return std::nullopt;
  return std::string(parent_key);
}

GroupBaseline group_baseline(const tvl_models::Group& group, std::int64_t sort) {
  return {group.title, group.prefix, cloud_parent_id(group.super_key), sort};
}

RebasedGroup rebase_group(const GroupBaseline& local, const GroupBaseline& remote,
                          const std::optional<GroupBaseline>& base) {
  if (!base) return {local, !same_metadata(local, remote), false};
  const auto title = merge_three_way(local.title, remote.title, base->title);
  const auto parent = merge_three_way_optional(local.parent_id, remote.parent_id, base->parent_id);
  const auto prefix = merge_three_way(local.prefix, remote.prefix, base->prefix);
  RebasedGroup out;
  out.merged = {title.value, prefix.value, parent.value, local.sort};
  out.conflict = title.conflict || parent.conflict || prefix.conflict;
  out.changed = !same_metadata(out.merged, remote);
  return out;
}

}  // namespace tvl_sync::group_rebase
