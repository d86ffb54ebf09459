// Cloud shared groups as the library reads them: the stored copies and the
// parking of the personal groups they stand in for.

#include <mutex>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "tree_walk.h"
#include "tvl_db/shared_keys.h"

namespace tvl_db {

bool SharedGroups::is_shared_key(std::string_view key) {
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

DbResult<std::vector<Group>> SharedGroups::get_shared_groups() const {
  auto keys = whole(this).get_with_prefix(tvl_models::kSharedGroupKeyPrefix, 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<Group> groups;
  groups.reserve(keys->size());
  for (const auto& key : *keys) {
    auto group = whole(this).get_group(key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) groups.push_back(std::move(**group));
  }
  return groups;
}

DbResult<std::set<std::string, std::less<>>> SharedGroups::active_shared_server_ids() const {
  auto keys = whole(this).get_with_prefix(tvl_models::kSharedGroupKeyPrefix, 999999);
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::set<std::string, std::less<>> ids;
  for (const auto& key : *keys) ids.insert(key.substr(tvl_models::kSharedGroupKeyPrefix.size()));
  return ids;
}

bool SharedGroups::is_parked_personal_group(const Group& group,
                                            const std::set<std::string, std::less<>>& shared_ids) {
  return keys::is_group(group.key) && group.cloud_shared_group_id &&
         shared_ids.contains(*group.cloud_shared_group_id);
}

}  // namespace tvl_db

// ===== Writers ====================================================================

namespace tvl_db {
namespace {

std::string shared_group_key(std::string_view id) {
  return std::string(tvl_models::kSharedGroupKeyPrefix) + std::string(id);
}
std::string shared_state_key(std::string_view id) {
  return std::string(tvl_models::kSharedGroupStateKeyPrefix) + std::string(id);
}
// The trailing underscore keeps the keys of shared id "12" apart from those
// of "123".
std::string shared_snippet_prefix(std::string_view id) {
  return std::string(tvl_models::kSharedSnippetKeyPrefix) + std::string(id) + "_";
}
std::string shared_file_prefix(std::string_view id) {
  return std::string(tvl_models::kSharedFileKeyPrefix) + std::string(id) + "_";
}

bool is_unshared_group_key(std::string_view key) {
  return keys::is_group(key) && !SharedGroups::is_shared_key(key);
}

DbResult<void> stage_remove_prefix(PendingWrites& w, std::string_view prefix) {
  auto keys = w.keys_with_prefix(prefix);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (const auto& key : *keys) w.remove(key);
  return {};
}

// The personal groups of the current account's tree.
DbResult<std::vector<Group>> personal_groups(PendingWrites& w, const std::string& user_id) {
  auto root = read_record<Group>(w, keys::root_group(user_id));
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return std::vector<Group>{};
  return groups_below(w, std::move(**root));
}

// On the sharer's own machine: the personal group the shared group was made
// from, found through a snippet it still holds or the group's own key.
DbResult<std::optional<std::string>> find_personal_origin_group(
    PendingWrites& w, const Group& group, const std::vector<Snippet>& snippets) {
  for (const auto& s : snippets) {
    if (!keys::is_snippet(s.key)) continue;
    auto local = read_record<Snippet>(w, s.key);
    if (!local) return std::unexpected(std::move(local.error()));
    if (*local && is_unshared_group_key((*local)->super_key)) {
      return std::optional<std::string>((*local)->super_key);
    }
  }
  if (is_unshared_group_key(group.key)) {
    auto present = w.get(group.key);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) return std::optional<std::string>(group.key);
  }
  return std::optional<std::string>{};
}

// Commits under the library lock, then flushes without it, so the flush
// subscribers never run while the library is locked.
DbResult<void> commit_and_flush(PendingWrites& w, std::unique_lock<std::mutex>& lock) {
  if (auto done = w.commit(); !done) return done;
  lock.unlock();
  return w.db().flush();
}

}  // namespace

DbResult<std::optional<SharedGroupState>> SharedGroups::get_shared_group_state(
    std::string_view shared_id) const {
  return read_record<SharedGroupState>(whole(this), shared_state_key(shared_id));
}

DbResult<std::vector<SharedGroupState>> SharedGroups::list_shared_group_states() const {
  return list_records<SharedGroupState>(whole(this), tvl_models::kSharedGroupStateKeyPrefix);
}

namespace {

DbResult<bool> stage_personal_group_shared_id(PendingWrites& w, std::string_view group_key,
                                              const std::optional<std::string>& shared_id) {
  auto group = read_record<Group>(w, group_key);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!*group || (*group)->cloud_shared_group_id == shared_id) return false;
  (*group)->cloud_shared_group_id = shared_id;
  stage_record(w, group_key, **group);
  return true;
}

}  // namespace

DbResult<bool> SharedGroups::set_personal_group_shared_id(
    std::string_view group_key, const std::optional<std::string>& shared_id) {
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto changed = stage_personal_group_shared_id(w, group_key, shared_id);
  if (!changed || !*changed) return changed;
  if (auto done = commit_and_flush(w, lock); !done) return std::unexpected(std::move(done.error()));
  return true;
}

namespace {

DbResult<void> stage_clear_shared_group_keys(PendingWrites& w, std::string_view shared_id,
                                             bool unlink) {
  Database& db = w.db();
  if (unlink) {
    auto groups = personal_groups(w, db.get_user_id());
    if (!groups) return std::unexpected(std::move(groups.error()));
    for (const auto& g : *groups) {
      if (g.cloud_shared_group_id != shared_id) continue;
      if (auto done = stage_personal_group_shared_id(w, g.key, std::nullopt); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  if (auto done = stage_remove_prefix(w, shared_snippet_prefix(shared_id)); !done) return done;
  if (auto done = stage_remove_prefix(w, shared_file_prefix(shared_id)); !done) return done;
  w.remove(shared_group_key(shared_id));
  w.remove(shared_state_key(shared_id));
  return {};
}

}  // namespace

DbResult<void> SharedGroups::write_shared_group(const SharedGroupState& state, const Group& group,
                                                const std::vector<Snippet>& snippets,
                                                const std::vector<File>& files) {
  // The copies are stored under their source keys: a key of another kind
  // would make keys that nothing can relate to their source.
  for (const auto& s : snippets) {
    if (!keys::is_snippet(s.key)) {
      return std::unexpected(
          DbError::invalid_operation("Cloud snippet key does not fit its kind: " + s.key));
    }
  }
  for (const auto& f : files) {
    if (!keys::is_file(f.key)) {
      return std::unexpected(
          DbError::invalid_operation("Cloud file key does not fit its kind: " + f.key));
    }
  }
  const std::string& id = state.group_id;
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  SharedGroupState merged = state;
  auto stored = read_record<SharedGroupState>(w, shared_state_key(id));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (!merged.overlay_prefix) merged.overlay_prefix = (*stored)->overlay_prefix;
    if (!merged.overlay_expand_in) merged.overlay_expand_in = (*stored)->overlay_expand_in;
  }
  if (auto done = stage_clear_shared_group_keys(w, id, false); !done) return done;

  const std::string file_prefix = shared_file_prefix(id);
  const std::string snippet_prefix = shared_snippet_prefix(id);
  std::unordered_set<std::string> written_files;
  for (const auto& f : files) {
    File copy = f;
    copy.key = file_prefix + f.key;
    copy.super_key = snippet_prefix + f.super_key;
    stage_record(w, copy.key, copy);
    written_files.insert(copy.key);
  }
  Group copy = group;
  copy.key = shared_group_key(id);
  copy.super_key.clear();
  copy.children.clear();
  copy.prefix = merged.overlay_prefix.value_or(merged.abbr_prefix);
  if (merged.overlay_expand_in) copy.expand_in = *merged.overlay_expand_in;
  copy.cloud_shared_group_id.reset();
  for (const auto& s : snippets) {
    Snippet snippet = s;
    snippet.key = snippet_prefix + s.key;
    snippet.super_key = copy.key;
    snippet.files.clear();
    for (const auto& file_key : s.files) {
      std::string key = file_prefix + file_key;
      if (written_files.contains(key)) snippet.files.push_back(std::move(key));
    }
    stage_record(w, snippet.key, snippet);
    copy.children.push_back(snippet.key);
  }
  stage_record(w, copy.key, copy);

  auto origin = find_personal_origin_group(w, group, snippets);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (*origin) {
    if (auto done = stage_personal_group_shared_id(w, **origin, id); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  stage_record(w, shared_state_key(id), merged);
  return commit_and_flush(w, lock);
}

DbResult<void> SharedGroups::remove_shared_group(std::string_view shared_id) {
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto done = stage_clear_shared_group_keys(w, shared_id, true); !done) return done;
  return commit_and_flush(w, lock);
}

DbResult<void> SharedGroups::clear_shared_groups() {
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto groups = personal_groups(w, whole(this).get_user_id());
  if (!groups) return std::unexpected(std::move(groups.error()));
  for (const auto& g : *groups) {
    if (!g.cloud_shared_group_id) continue;
    if (auto done = stage_personal_group_shared_id(w, g.key, std::nullopt); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  for (const std::string_view prefix :
       {tvl_models::kSharedGroupKeyPrefix, tvl_models::kSharedSnippetKeyPrefix,
        tvl_models::kSharedFileKeyPrefix, tvl_models::kSharedGroupStateKeyPrefix}) {
    if (auto done = stage_remove_prefix(w, prefix); !done) return done;
  }
  return commit_and_flush(w, lock);
}

DbResult<std::optional<Group>> SharedGroups::set_shared_group_overlay(
    std::string_view group_key, const std::optional<std::string>& prefix,
    const std::optional<ExpandIn>& expand_in) {
  if (!keys::is_shared_group(group_key)) {
    return std::unexpected(
        DbError::invalid_operation("Not a shared group key: " + std::string(group_key)));
  }
  const std::string_view id = group_key.substr(tvl_models::kSharedGroupKeyPrefix.size());
  std::optional<Group> result;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto state = read_record<SharedGroupState>(w, shared_state_key(id));
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) return std::optional<Group>{};
    auto group = read_record<Group>(w, group_key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) return std::optional<Group>{};
    if (prefix) {
      (*state)->overlay_prefix = *prefix;
      (*group)->prefix = *prefix;
    }
    if (expand_in) {
      (*state)->overlay_expand_in = *expand_in;
      (*group)->expand_in = *expand_in;
    }
    stage_record(w, shared_state_key(id), **state);
    stage_record(w, group_key, **group);
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
    result = std::move(*group);
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return result;
}

DbResult<bool> SharedGroups::update_shared_group_level(std::string_view shared_id,
                                                       std::string_view level) {
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto state = read_record<SharedGroupState>(w, shared_state_key(shared_id));
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state || (*state)->my_level == level) return false;
  (*state)->my_level = std::string(level);
  stage_record(w, shared_state_key(shared_id), **state);
  if (auto done = commit_and_flush(w, lock); !done) return std::unexpected(std::move(done.error()));
  return true;
}

DbResult<bool> SharedGroups::repark_personal_groups_from_shared_cache() {
  std::unique_lock lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto copies = w.keys_with_prefix(tvl_models::kSharedGroupKeyPrefix);
  if (!copies) return std::unexpected(std::move(copies.error()));
  bool changed = false;
  for (const auto& key : *copies) {
    auto copy = read_record<Group>(w, key);
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (!*copy) continue;
    const std::string id = key.substr(tvl_models::kSharedGroupKeyPrefix.size());
    for (const auto& child : (*copy)->children) {
      const auto source = source_key_from_shared_key(child);
      if (!source) continue;
      auto local = read_record<Snippet>(w, *source);
      if (!local) return std::unexpected(std::move(local.error()));
      if (!*local || !is_unshared_group_key((*local)->super_key)) continue;
      auto linked = stage_personal_group_shared_id(w, (*local)->super_key, id);
      if (!linked) return std::unexpected(std::move(linked.error()));
      changed = changed || *linked;
      break;
    }
  }
  if (!changed) return false;
  if (auto done = commit_and_flush(w, lock); !done) return std::unexpected(std::move(done.error()));
  return true;
}

}  // namespace tvl_db
