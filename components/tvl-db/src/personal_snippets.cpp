// Applying the personal cloud sync's snippets to the local library: storing
// a pulled snippet with its files, deleting one for good, and putting the
// groups' snippet lists right after a sync run.

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "key_space.h"
#include "records.h"
#include "tree_walk.h"
#include "orvane_utils/text.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

DbResult<bool> ensure_snippet_in_group(PendingWrites& w, std::string_view group_key,
                                       std::string_view snippet_key) {
  auto group = read_record<Group>(w, group_key);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!*group) return false;
  std::vector<std::string> children;
  children.reserve((*group)->children.size() + 1);
  bool found = false;
  for (const auto& key : (*group)->children) {
    if (key == snippet_key) {
      if (found) continue;
      found = true;
    }
    children.push_back(key);
  }
  if (!found) children.emplace_back(snippet_key);
  if (children == (*group)->children) return false;
  (*group)->children = std::move(children);
  stage_record(w, group_key, **group);
  return true;
}

DbResult<bool> remove_snippet_from_group(PendingWrites& w, std::string_view group_key,
                                         std::string_view snippet_key) {
  auto group = read_record<Group>(w, group_key);
  if (!group) return std::unexpected(std::move(group.error()));
  if (!*group || std::erase((*group)->children, snippet_key) == 0) return false;
  stage_record(w, group_key, **group);
  return true;
}

// A file without a name is kept: the main window makes a snippet's first
// file without one.
bool is_blank_file(const File& f) {
  return text::is_blank(f.content);
}

// Cloud records are stored only under keys of their own kind, and a file
// key only where it names no file or a file of this snippet: a downloaded
// document names its keys itself, and one that named another snippet's
// file would take that file over.
DbResult<void> check_cloud_keys(const PendingWrites& w, const Snippet& snippet,
                                const std::vector<File>& files) {
  if (!keys::is_snippet(snippet.key)) {
    return std::unexpected(
        DbError::invalid_operation("Cloud snippet key does not fit its kind: " + snippet.key));
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& f : files) {
    if (is_blank_file(f) || f.key.empty() || Database::is_shared_key(f.key)) continue;
    if (!keys::is_file(f.key)) {
      return std::unexpected(
          DbError::invalid_operation("Cloud file key does not fit its kind: " + f.key));
    }
    if (!seen.insert(f.key).second) {
      return std::unexpected(
          DbError::invalid_operation("Cloud file key given twice: " + f.key));
    }
    auto stored = read_record<File>(w, f.key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored && (*stored)->super_key != snippet.key) {
      return std::unexpected(
          DbError::invalid_operation("Cloud file key belongs to another snippet: " + f.key));
    }
  }
  return {};
}

DbResult<void> stage_snippet_from_cloud(PendingWrites& w, const Snippet& snippet,
                                        const std::vector<File>& files) {
  if (auto checked = check_cloud_keys(w, snippet, files); !checked) return checked;
  auto existing = read_record<Snippet>(w, snippet.key);
  if (!existing) return std::unexpected(std::move(existing.error()));

  std::unordered_map<std::string, File> by_key;
  std::unordered_map<std::string, File> by_name;
  if (*existing) {
    for (const auto& key : (*existing)->files) {
      auto file = read_record<File>(w, key);
      if (!file || !*file) continue;
      if (!text::is_blank((*file)->filename)) by_name.insert_or_assign((*file)->filename, **file);
      by_key.insert_or_assign(key, std::move(**file));
    }
  }

  Snippet stored = snippet;
  stored.gid.reset();
  stored.raw_url.reset();
  stored.flag = tvl_models::kSnippetInStep;
  std::vector<std::string> kept;
  for (const auto& f : files) {
    if (is_blank_file(f)) continue;
    const std::string key = !f.key.empty() && !Database::is_shared_key(f.key)
                                ? f.key
                                : tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
    File file = f;
    file.key = key;
    file.super_key = snippet.key;
    file.valid = 1;
    const File* match = nullptr;
    if (auto it = by_key.find(key); it != by_key.end()) {
      match = &it->second;
    } else if (auto named = by_name.find(f.filename); named != by_name.end()) {
      match = &named->second;
    }
    if (match != nullptr) {
      if (!file.expand_in) file.expand_in = match->expand_in;
      if (!file.hotkey || file.hotkey->empty()) file.hotkey = match->hotkey;
      if (file.voice_alias.empty()) file.voice_alias = match->voice_alias;
    }
    stage_record(w, key, file);
    kept.push_back(key);
  }
  if (*existing) {
    const std::unordered_set<std::string> keep(kept.begin(), kept.end());
    for (const auto& key : (*existing)->files) {
      if (keys::is_any_file(key) && !keep.contains(key)) w.remove(key);
    }
  }

  std::string target;
  if (!snippet.super_key.empty()) {
    auto group = read_record<Group>(w, snippet.super_key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) target = snippet.super_key;
  }
  if (target.empty()) {
    auto root = read_record<Group>(w, keys::root_group(w.db().get_user_id()));
    if (!root) return std::unexpected(std::move(root.error()));
    if (*root) target = (*root)->key;
  }
  stored.files = std::move(kept);
  stored.super_key = target;
  if (*existing && !(*existing)->super_key.empty() && (*existing)->super_key != target) {
    (void)remove_snippet_from_group(w, (*existing)->super_key, snippet.key);
  }
  stage_record(w, snippet.key, stored);
  if (!target.empty()) {
    if (auto listed = ensure_snippet_in_group(w, target, snippet.key); !listed)
      return std::unexpected(std::move(listed.error()));
  }
  return {};
}

std::string gist_state_key(std::string_view snippet_key) {
  std::string key(tvl_models::kPersonalGistStateKeyPrefix);
  key += snippet_key;
  return key;
}

}  // namespace

DbResult<void> PersonalSync::upsert_personal_snippet_from_cloud(const Snippet& snippet,
                                                                const std::vector<File>& files) {
  if (Database::is_shared_key(snippet.key)) return {};
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto staged = stage_snippet_from_cloud(w, snippet, files); !staged) return staged;
  return w.commit();
}

DbResult<void> PersonalSync::apply_personal_snippet(const Snippet& snippet,
                                                    const std::vector<File>& files,
                                                    const PersonalGistState& state) {
  if (Database::is_shared_key(snippet.key)) return {};
  if (state.snippet_id != snippet.key) {
    return std::unexpected(DbError::invalid_operation(
        "Cloud state does not name its snippet: " + state.snippet_id));
  }
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto staged = stage_snippet_from_cloud(w, snippet, files); !staged) return staged;
  stage_record(w, gist_state_key(snippet.key), state);
  return w.commit();
}

DbResult<bool> PersonalSync::apply_personal_group_deletion(std::string_view group_key,
                                                          const std::vector<std::string>& keep) {
  if (Database::is_shared_key(group_key) || keys::is_root_group(group_key)) return false;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto group = read_record<Group>(w, group_key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) return false;
    const std::string root = keys::root_group(whole(this).get_user_id());
    for (const auto& key : keep) {
      auto s = read_record<Snippet>(w, key);
      if (!s) return std::unexpected(std::move(s.error()));
      if (!*s || root.empty()) continue;
      if (auto out = remove_snippet_from_group(w, (*s)->super_key, key); !out)
        return std::unexpected(std::move(out.error()));
      (*s)->super_key = root;
      stage_record(w, key, **s);
      if (auto in = ensure_snippet_in_group(w, root, key); !in)
        return std::unexpected(std::move(in.error()));
    }
    if (auto staged = stage_delete_group(w, group_key); !staged) return std::unexpected(staged.error());
    // Deleted on the cloud already: a state left behind would read as a
    // deletion still to push.
    w.remove(std::string(tvl_models::kPersonalGroupStateKeyPrefix) + std::string(group_key));
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), false); !done)
    return std::unexpected(std::move(done.error()));
  return true;
}

DbResult<void> PersonalSync::apply_personal_deletion(std::string_view snippet_key) {
  if (Database::is_shared_key(snippet_key)) return {};
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    if (auto staged = stage_delete_snippet(w, snippet_key, true); !staged) return staged;
    w.remove(gist_state_key(snippet_key));
    if (auto done = w.commit(); !done) return done;
  }
  return whole(this).flush();
}

DbResult<void> PersonalSync::delete_personal_snippet_local(std::string_view snippet_key) {
  if (Database::is_shared_key(snippet_key)) return {};
  if (auto done = whole(this).delete_snippet_inner(snippet_key, true); !done) return done;
  return whole(this).flush();
}

DbResult<bool> PersonalSync::repair_personal_snippet_membership() {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  bool changed = false;
  auto root = read_record<Group>(w, keys::root_group(whole(this).get_user_id()));
  if (!root) return std::unexpected(std::move(root.error()));
  std::vector<Group> groups;
  if (*root) {
    auto below = groups_below(w, **root);
    if (!below) return std::unexpected(std::move(below.error()));
    groups = std::move(*below);
    groups.push_back(std::move(**root));
  }
  for (const auto& g : groups) {
    if (Database::is_shared_key(g.key)) continue;
    std::vector<std::string> children;
    std::unordered_set<std::string> seen;
    bool dropped = false;
    for (const auto& key : g.children) {
      if (!seen.insert(key).second) {
        dropped = true;
        continue;
      }
      if (keys::is_snippet(key)) {
        auto s = read_record<Snippet>(w, key);
        if (!s) return std::unexpected(std::move(s.error()));
        if (!*s || (*s)->super_key != g.key) {
          dropped = true;
          continue;
        }
      }
      children.push_back(key);
    }
    if (!dropped) continue;
    auto fresh = read_record<Group>(w, g.key);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (!*fresh) continue;
    (*fresh)->children = std::move(children);
    stage_record(w, g.key, **fresh);
    changed = true;
  }
  auto snippet_keys = w.keys_with_prefix(tvl_models::kSnippetKeyPrefix);
  if (!snippet_keys) return std::unexpected(std::move(snippet_keys.error()));
  // Each group read and written once for all of its snippets: a group of
  // thousands is a large record, and reading it once per snippet made the
  // repair quadratic.
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& key : *snippet_keys) {
    auto s = read_record<Snippet>(w, key);
    if (!s) return std::unexpected(std::move(s.error()));
    if (!*s || (*s)->super_key.empty()) continue;
    members[(*s)->super_key].push_back(key);
  }
  for (const auto& [group_key, snippets] : members) {
    auto group = read_record<Group>(w, group_key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) continue;
    const std::unordered_set<std::string_view> own(snippets.begin(), snippets.end());
    std::unordered_set<std::string_view> listed;
    std::vector<std::string> children;
    children.reserve((*group)->children.size() + snippets.size());
    for (const auto& key : (*group)->children) {
      if (own.contains(key) && !listed.insert(key).second) continue;
      children.push_back(key);
    }
    for (const auto& key : snippets) {
      if (!listed.contains(key)) children.push_back(key);
    }
    if (children == (*group)->children) continue;
    (*group)->children = std::move(children);
    stage_record(w, group_key, **group);
    changed = true;
  }
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

}  // namespace tvl_db
