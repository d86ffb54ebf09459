// Cloud shared groups as the library reads them: the stored copies and the
// parking of the personal groups they stand in for.

#include "tree_walk.h"
#include "tvl_db/shared_keys.h"

namespace tvl_db {

bool Database::is_shared_key(std::string_view key) {
  return keys::is_shared_group(key) || keys::is_shared_snippet(key) || keys::is_shared_file(key);
}

std::optional<std::string> source_key_from_shared_key(std::string_view key) {
  std::string_view marker;
  std::size_t from = 0;
  if (keys::is_shared_file(key)) {
    marker = tvl_models::kFileKeyPrefix;
    from = tvl_models::kSharedFileKeyPrefix.size();
  } else if (keys::is_shared_snippet(key)) {
    marker = tvl_models::kSnippetKeyPrefix;
    from = tvl_models::kSharedSnippetKeyPrefix.size();
  } else {
    return std::nullopt;
  }
  const auto at = key.find(marker, from);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(key.substr(at));
}

DbResult<std::vector<Group>> Database::get_shared_groups() const {
  auto keys = get_with_prefix(tvl_models::kSharedGroupKeyPrefix, 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<Group> groups;
  groups.reserve(keys->size());
  for (const auto& key : *keys) {
    auto group = get_group(key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) groups.push_back(std::move(**group));
  }
  return groups;
}

DbResult<std::set<std::string, std::less<>>> Database::active_shared_server_ids() const {
  auto keys = get_with_prefix(tvl_models::kSharedGroupKeyPrefix, 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::set<std::string, std::less<>> ids;
  for (const auto& key : *keys) ids.insert(key.substr(tvl_models::kSharedGroupKeyPrefix.size()));
  return ids;
}

bool Database::is_parked_personal_group(const Group& group,
                                        const std::set<std::string, std::less<>>& shared_ids) {
  return keys::is_group(group.key) && group.cloud_shared_group_id &&
         shared_ids.contains(*group.cloud_shared_group_id);
}

}  // namespace tvl_db
