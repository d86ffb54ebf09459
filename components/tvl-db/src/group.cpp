// The group tree: the root of each account, creating, moving, deleting and
// reordering groups, the field setters and the snippet listings.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "database_state.h"
#include "database_steps.h"
#include "library_settings.h"
#include "staged_steps.h"
#include "tree_walk.h"
#include "tvl_models/record_key.h"

namespace tvl_db {
namespace {

constexpr std::string_view kMcpGroupTitle = "MCP Plugins";

// From this many groups on, a read of the whole tree gives the store's map
// back after it: the groups' records lie all over the store's file, each
// read maps in the block of the file around it (up to 2 MiB on this
// system), and the tree of 1,000 groups of a library of 100,000 snippets
// held some 200 MiB of the map resident for nothing, read again only by
// the next listing.
constexpr std::size_t kGroupsToGiveBackAfter = 256;
// And every this many groups while it reads: the main window reads the tree
// while a start's other work goes on, and that tree's 200 MiB came on top
// of it for the whole read.
constexpr std::size_t kGroupsPerGiveBack = 32;

DbResult<void> ok(const Group&) { return {}; }

}  // namespace

Group new_root_group(std::string key) {
  Group root;
  root.key = std::move(key);
  root.title = "Snippets";
  return root;
}

DbResult<void> stage_unlist_child(PendingWrites& w, std::string_view parent_key,
                                  std::string_view child) {
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return {};
  auto& children = (*parent)->children;
  const auto removed = std::erase(children, child);
  if (removed > 0) stage_record(w, parent_key, **parent);
  return {};
}

DbResult<std::optional<Group>> Library::get_group(std::string_view key) const {
  return read_record<Group>(whole(this), key);
}

DbResult<std::optional<Group>> Library::get_root_group() const {
  return get_group(keys::root_group(whole(this).get_user_id()));
}

DbResult<std::string> Library::create_root_group() {
  const std::string key = keys::root_group(whole(this).get_user_id());
  std::lock_guard lock(db_state(this).library_mutex);
  auto present = whole(this).get(key);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return key;
  if (auto done = whole(this).put(key, new_root_group(key).serialize()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return key;
}

DbResult<std::vector<Group>> Library::get_groups() const {
  auto root = get_root_group();
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return std::vector<Group>{};
  Store& store = *db_state(this).store;
  std::vector<Group> groups;
  // A failure of a give-back only leaves the pages mapped.
  auto done = walk_tree(
      whole(this), **root, is_ordinary_group_key,
      [&](const Group& g) -> DbResult<void> {
        if (keys::is_root_group(g.key)) return {};
        groups.push_back(g);
        if (groups.size() % kGroupsPerGiveBack == 0) (void)store.unmap_pages();
        return {};
      },
      [](const Group&, const std::string&) -> DbResult<void> { return {}; });
  if (!done) return std::unexpected(std::move(done.error()));
  groups.push_back(std::move(**root));
  if (groups.size() >= kGroupsToGiveBackAfter) (void)store.unmap_pages();
  return groups;
}

DbResult<std::optional<GroupTreeHead>> Library::get_group_tree_head(
    const std::vector<std::string>& expanded, std::size_t count) const {
  auto root = get_root_group();
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) return std::optional<GroupTreeHead>{};
  const Database& db = whole(this);
  // A member that is a group of the tree: an ordinary group that reads. Each
  // is read once: a row's members are read for its counts, and again when
  // the row is entered.
  std::unordered_map<std::string, std::optional<Group>> read;
  auto member = [&](const std::string& key) -> DbResult<const std::optional<Group>*> {
    if (!keys::is_group(key)) return nullptr;
    if (auto found = read.find(key); found != read.end()) return &found->second;
    auto group = read_record<Group>(db, key);
    if (!group && !skip_unreadable(db, key, group.error()))
      return std::unexpected(std::move(group.error()));
    return &read.emplace(key, group ? std::move(*group) : std::nullopt).first->second;
  };

  GroupTreeHead head;
  head.root = std::move(**root);
  struct Level {
    std::vector<std::string> members;
    std::size_t next = 0;
  };
  std::vector<Level> path;
  path.push_back({std::exchange(head.root.children, {})});
  const std::unordered_set<std::string_view> open(expanded.begin(), expanded.end());
  // A group listed twice, or below itself, has its row where it comes first.
  std::unordered_set<std::string> seen{head.root.key};
  while (!path.empty() && head.rows.size() < count) {
    Level& level = path.back();
    if (level.next == level.members.size()) {
      path.pop_back();
      continue;
    }
    const std::string key = level.members[level.next++];
    auto group = member(key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group == nullptr || !**group || !seen.insert(key).second) continue;
    GroupTreeRow row{.group = ***group, .depth = static_cast<std::int32_t>(path.size() - 1)};
    for (const auto& child : row.group.children) {
      auto sub = member(child);
      if (!sub) return std::unexpected(std::move(sub.error()));
      const bool subgroup = *sub != nullptr && **sub;
      row.has_subgroups = row.has_subgroups || subgroup;
      if (!subgroup) ++row.snippet_count;
    }
    std::vector<std::string> members = std::exchange(row.group.children, {});
    const bool enter = row.has_subgroups && open.contains(key);
    head.rows.push_back(std::move(row));
    if (enter) path.push_back({std::move(members)});
  }
  // Cut short: the root's groups after the last one shown follow, each a
  // row at least.
  head.expected = static_cast<std::int32_t>(head.rows.size());
  if (!path.empty()) {
    const Level& top = path.front();
    head.expected += static_cast<std::int32_t>(std::count_if(
        top.members.begin() + static_cast<std::ptrdiff_t>(top.next), top.members.end(),
        [](const std::string& key) { return keys::is_group(key); }));
  }
  return std::optional<GroupTreeHead>{std::move(head)};
}

namespace {

DbResult<Group> stage_create_group(PendingWrites& w, std::string_view title,
                                   std::string_view parent_key) {
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) {
    return std::unexpected(DbError::not_found("Parent group not found: " + std::string(parent_key)));
  }
  Group group;
  group.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
  group.title = std::string(title);
  group.super_key = std::string(parent_key);
  stage_record(w, group.key, group);
  (*parent)->children.push_back(group.key);
  stage_record(w, parent_key, **parent);
  return group;
}

}  // namespace

DbResult<Group> Library::create_group(std::string_view title, std::string_view parent_key) {
  DbResult<Group> group;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    group = stage_create_group(w, title, parent_key);
    if (!group) return group;
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  // An empty group changes no trigger.
  if (auto done = whole(this).flush(); !done) return std::unexpected(std::move(done.error()));
  return group;
}

DbResult<void> stage_flag_snippets_under(PendingWrites& w, std::string_view group_key) {
  auto snippets = live_snippets_under(w, group_key, nullptr);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  for (const auto& s : *snippets) {
    if (s.snippet.flag != tvl_models::kSnippetInStep) continue;
    if (auto done = stage_snippet_flag(w, s.snippet.key, tvl_models::kSnippetChangedLocally); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return {};
}

DbResult<std::optional<Group>> Library::move_group(std::string_view key,
                                                   std::string_view target_key) {
  if (keys::is_root_group(key)) return std::unexpected(DbError::invalid_operation("Cannot move root group"));
  if (key == target_key) {
    return std::unexpected(DbError::invalid_operation("Cannot move group to itself"));
  }
  Group moved;
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto group = read_record<Group>(w, key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) return std::optional<Group>{};
    auto target = read_record<Group>(w, target_key);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!*target) {
      return std::unexpected(
          DbError::not_found("Target group " + std::string(target_key) + " not found"));
    }

    bool below = false;
    auto walked = walk_tree(
        w, **group,
        [&](std::string_view child) {
          if (child == target_key) below = true;
          return !below && keys::is_group(child);
        },
        ok, [](const Group&, const std::string&) -> DbResult<void> { return {}; });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (below) {
      return std::unexpected(DbError::invalid_operation("Cannot move group to its descendant"));
    }

    if (auto done = stage_unlist_child(w, (*group)->super_key, key); !done) {
      return std::unexpected(std::move(done.error()));
    }
    // The target as read before the unlisting: a group moved to its own
    // parent keeps its place there.
    auto& children = (*target)->children;
    if (std::find(children.begin(), children.end(), key) == children.end()) {
      children.emplace_back(key);
    }
    stage_record(w, target_key, **target);
    (*group)->super_key = std::string(target_key);
    stage_record(w, key, **group);
    moved = **group;

    auto settings = library_settings(whole(this));
    if (!settings) return std::unexpected(std::move(settings.error()));
    if (settings->is_sync_account()) {
      if (auto done = stage_flag_snippets_under(w, key); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(whole(this), true); !done)
    return std::unexpected(std::move(done.error()));
  return std::optional<Group>{std::move(moved)};
}

DbResult<void> stage_delete_group(PendingWrites& w, std::string_view key) {
  auto first = read_record<Group>(w, key);
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return {};

  // Children first, then the group itself (post-order), without recursion;
  // a group is entered once, so one that lists itself or an ancestor cannot
  // loop.
  struct Frame {
    std::string key;
    Group group;
    std::size_t next = 0;
  };
  std::unordered_set<std::string> entered{std::string(key)};
  std::vector<Frame> stack;
  stack.push_back({std::string(key), std::move(**first)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.group.children.size()) {
      const std::string child = top.group.children[top.next++];
      if (keys::is_snippet(child)) {
        if (auto done = stage_delete_snippet(w, child, false); !done) return done;
      } else if (keys::is_group(child) && entered.insert(child).second) {
        auto sub = read_record<Group>(w, child);
        if (!sub) return std::unexpected(std::move(sub.error()));
        if (*sub) stack.push_back({child, std::move(**sub)});
      }
      continue;
    }
    const Frame done_frame = std::move(top);
    stack.pop_back();
    w.remove(done_frame.key);
    // The personal sync reports the deletion later; its bookkeeping must
    // not stop the deletion.
    (void)stage_group_tombstone(w, done_frame.key);
    if (auto done = stage_unlist_child(w, done_frame.group.super_key, done_frame.key); !done) {
      return done;
    }
  }
  return {};
}

DbResult<void> Library::delete_group(std::string_view key) {
  if (keys::is_root_group(key)) {
    return std::unexpected(DbError::invalid_operation("Cannot delete root group"));
  }
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    if (auto done = stage_delete_group(w, key); !done) return done;
    if (auto done = w.commit(); !done) return done;
  }
  return finish_change(whole(this), true);
}

DbResult<void> Library::reorder_group_children(std::string_view key,
                                               const std::vector<std::string>& group_keys) {
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto group = read_record<Group>(w, key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group) {
      const auto& current = (*group)->children;
      const std::unordered_set<std::string_view> is_child(current.begin(), current.end());
      std::vector<std::string> children;
      std::unordered_set<std::string_view> placed;
      // The named sub-groups in the given order, each once; then the
      // sub-groups not named (none may be lost from the tree), the snippets
      // and the other children, each kind in its present order.
      for (const auto& k : group_keys) {
        if (keys::is_group(k) && is_child.contains(k) && placed.insert(k).second) {
          children.push_back(k);
        }
      }
      for (const auto& k : current) {
        if (keys::is_group(k) && placed.insert(k).second) children.push_back(k);
      }
      for (const auto& k : current) {
        if (keys::is_snippet(k)) children.push_back(k);
      }
      for (const auto& k : current) {
        if (!keys::is_group(k) && !keys::is_snippet(k)) children.push_back(k);
      }
      (*group)->children = std::move(children);
      stage_record(w, key, **group);
      if (auto done = w.commit(); !done) return done;
    }
  }
  return finish_change(whole(this), true);
}

namespace {

DbResult<std::optional<Group>> change_group(Database& db, std::string_view key,
                                            const std::function<void(Group&)>& change,
                                            bool rebuild_triggers, bool flag_snippets) {
  Group changed;
  {
    std::lock_guard lock(detail_state(db).library_mutex);
    PendingWrites w(db);
    auto group = read_record<Group>(w, key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) return std::optional<Group>{};
    change(**group);
    stage_record(w, key, **group);
    changed = std::move(**group);
    if (flag_snippets) {
      auto settings = library_settings(db);
      if (!settings) {
        // The new value stays stored; the caller learns that the snippets
        // could not be marked.
        if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
        return std::unexpected(std::move(settings.error()));
      }
      if (settings->is_sync_account()) {
        if (auto done = stage_flag_snippets_under(w, key); !done) {
          return std::unexpected(std::move(done.error()));
        }
      }
    }
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto done = finish_change(db, rebuild_triggers); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::optional<Group>{std::move(changed)};
}

}  // namespace

DbResult<std::optional<Group>> Library::update_group_title(std::string_view key,
                                                           std::string_view title) {
  return change_group(
      whole(this), key, [&](Group& g) { g.title = std::string(title); }, true, true);
}

DbResult<std::optional<Group>> Library::update_group_prefix(std::string_view key,
                                                            std::string_view prefix) {
  return change_group(
      whole(this), key, [&](Group& g) { g.prefix = std::string(prefix); }, true, false);
}

DbResult<std::optional<Group>> Library::update_group_expand_in(std::string_view key,
                                                               const ExpandIn& expand_in) {
  return change_group(
      whole(this), key, [&](Group& g) { g.expand_in = expand_in; }, true, false);
}

DbResult<std::optional<Group>> Library::update_group_description(std::string_view key,
                                                                 std::string_view description) {
  return change_group(
      whole(this), key, [&](Group& g) { g.description = std::string(description); }, false, false);
}

DbResult<std::optional<Group>> Library::update_group_expand_when(std::string_view key,
                                                                 std::string_view expand_when) {
  return change_group(
      whole(this), key, [&](Group& g) { g.expand_when = std::string(expand_when); }, true, false);
}

DbResult<std::optional<Group>> Library::update_group_sync_enabled(std::string_view key,
                                                                  bool enabled) {
  return change_group(
      whole(this), key, [&](Group& g) { g.sync_enabled = enabled; }, false, false);
}

DbResult<std::optional<Group>> Library::update_group_trigger_keys(
    std::string_view key, const std::optional<std::vector<std::string>>& trigger_keys) {
  return change_group(
      whole(this), key, [&](Group& g) { g.trigger_keys = trigger_keys; }, true, false);
}

DbResult<std::optional<Group>> Library::update_group_enable_trigger_key(
    std::string_view key, std::optional<bool> enabled) {
  return change_group(
      whole(this), key, [&](Group& g) { g.enable_need_trigger_key = enabled; }, true, false);
}

DbResult<std::vector<Snippet>> Library::get_group_all_snippets(std::string_view key) const {
  auto snapshot = LibrarySnapshot::load(whole(this));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return cached_snippets_under(*snapshot, key, nullptr);
}

DbResult<std::vector<std::shared_ptr<const Snippet>>> Library::shared_group_snippets_visible(
    std::string_view key) const {
  // Asked before the snapshot is taken: it reads the store on its own.
  auto shared_ids = whole(this).active_shared_server_ids();
  if (!shared_ids) return std::unexpected(std::move(shared_ids.error()));
  auto snapshot = LibrarySnapshot::load(whole(this));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return shared_snippets_under(*snapshot, key, &*shared_ids);
}

DbResult<std::vector<Snippet>> Library::get_group_all_snippets_visible(std::string_view key) const {
  auto shared = shared_group_snippets_visible(key);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return copies_of(*shared);
}

DbResult<StagedMcpGroup> stage_mcp_group(PendingWrites& w) {
  Database& db = w.db();
  StagedMcpGroup out;
  const std::string root_key = keys::root_group(db.get_user_id());
  auto root = read_record<Group>(w, root_key);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!*root) {
    stage_record(w, root_key, new_root_group(root_key));
    root = read_record<Group>(w, root_key);
    if (!root) return std::unexpected(std::move(root.error()));
    if (!*root) {
      return std::unexpected(DbError::not_found("Root group " + root_key + " not found after creation"));
    }
  }
  auto settings = library_settings(db);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (const auto& remembered = settings->mcp_plugins_group_key) {
    auto group = read_record<Group>(w, *remembered);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group && (*group)->super_key == root_key) out.key = *remembered;
  }
  out.remember = out.key.empty();
  for (const auto& child : (*root)->children) {
    if (!out.key.empty()) break;
    if (!keys::is_group(child)) continue;
    auto group = read_record<Group>(w, child);
    if (!group) return std::unexpected(std::move(group.error()));
    if (*group && (*group)->title == kMcpGroupTitle) out.key = child;
  }
  if (out.key.empty()) {
    auto created = stage_create_group(w, kMcpGroupTitle, root_key);
    if (!created) return std::unexpected(std::move(created.error()));
    out.key = created->key;
  }
  return out;
}

DbResult<std::string> Library::get_or_create_mcp_group() {
  std::string found;
  {
    // Held across the settings write too, so two callers agree on one group.
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    auto staged = stage_mcp_group(w);
    if (!staged) return std::unexpected(std::move(staged.error()));
    found = staged->key;
    const bool wrote = !w.empty();
    if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
    if (staged->remember) {
      if (auto done = remember_mcp_group(whole(this), found); !done) {
        return std::unexpected(std::move(done.error()));
      }
    } else if (wrote) {
      if (auto done = whole(this).flush(); !done) return std::unexpected(std::move(done.error()));
    }
  }
  return found;
}

}  // namespace tvl_db
