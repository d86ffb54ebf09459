// Applying the personal cloud sync's group data to the local tree: parents,
// group metadata, child orders, sibling positions and the orders to push.
// A children list rewritten here holds child groups first, other keys next
// and snippets last; shared-namespace and root keys leave it.

#include <algorithm>
#include <unordered_set>

#include "database_state.h"
#include "database_steps.h"
#include "key_space.h"
#include "records.h"
#include "tvl_models/cloud_state.h"

namespace tvl_db {
namespace {

bool is_personal_group_key(std::string_view key) {
  return keys::is_group(key) && !SharedGroups::is_shared_key(key);
}

struct Partition {
  std::vector<std::string> groups;
  std::vector<std::string> others;
  std::vector<std::string> snippets;
};

Partition partition_children(const std::vector<std::string>& children) {
  Partition p;
  for (const auto& key : children) {
    if (SharedGroups::is_shared_key(key) || keys::is_root_group(key)) continue;
    if (keys::is_group(key)) {
      p.groups.push_back(key);
    } else if (keys::is_snippet(key)) {
      p.snippets.push_back(key);
    } else {
      p.others.push_back(key);
    }
  }
  return p;
}

DbResult<bool> write_group_children(PendingWrites& w, std::string_view parent_key, Partition p) {
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return false;
  std::vector<std::string> children = std::move(p.groups);
  children.insert(children.end(), p.others.begin(), p.others.end());
  children.insert(children.end(), p.snippets.begin(), p.snippets.end());
  if (children == (*parent)->children) return false;
  (*parent)->children = std::move(children);
  stage_record(w, parent_key, **parent);
  return true;
}

DbResult<bool> attach_group_to_parent(PendingWrites& w, std::string_view parent_key,
                                      std::string_view group_key,
                                      std::optional<std::int32_t> position) {
  if (parent_key.empty() || SharedGroups::is_shared_key(parent_key)) return false;
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return false;
  Partition p = partition_children((*parent)->children);
  std::erase(p.groups, group_key);
  std::size_t at = p.groups.size();
  if (position && *position >= 0)
    at = std::min<std::size_t>(static_cast<std::size_t>(*position), at);
  p.groups.insert(p.groups.begin() + static_cast<std::ptrdiff_t>(at), std::string(group_key));
  return write_group_children(w, parent_key, std::move(p));
}

DbResult<bool> detach_group_from_parent(PendingWrites& w, std::string_view parent_key,
                                        std::string_view group_key) {
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return false;
  const auto& children = (*parent)->children;
  if (std::find(children.begin(), children.end(), group_key) == children.end()) return false;
  Partition p = partition_children(children);
  std::erase(p.groups, group_key);
  return write_group_children(w, parent_key, std::move(p));
}

// Whether `target` is `start` or one of its ancestors' chain reaches it; a
// cycle of parent links counts as reaching it, so nothing moves into one.
DbResult<bool> is_same_or_descendant(PendingWrites& w, std::string start, std::string_view target) {
  std::unordered_set<std::string> visited;
  std::string current = std::move(start);
  while (true) {
    if (current == target) return true;
    if (!visited.insert(current).second) return true;
    auto group = read_record<Group>(w, current);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group || (*group)->super_key.empty()) return false;
    current = (*group)->super_key;
  }
}

}  // namespace

std::string PersonalSync::resolve_personal_parent_id(
    const std::optional<std::string>& cloud_parent_id) const {
  std::string fallback;
  if (auto root = whole(this).get_root_group(); root && *root) fallback = (*root)->key;
  if (cloud_parent_id && is_personal_group_key(*cloud_parent_id)) return *cloud_parent_id;
  return fallback;
}

DbResult<bool> PersonalSync::upsert_personal_group_meta(
    std::string_view group_key, std::string_view title,
    const std::optional<std::string>& cloud_parent_id, const std::optional<std::string>& prefix,
    std::optional<std::int32_t> position) {
  if (!is_personal_group_key(group_key)) return false;
  const std::string parent = resolve_personal_parent_id(cloud_parent_id);
  if (parent == group_key) return false;
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto group = read_record<Group>(w, group_key);
  if (!group) return std::unexpected(std::move(group.error()));
  bool result = false;
  if (!*group) {
    Group created;
    created.key = std::string(group_key);
    created.super_key = parent;
    created.title = std::string(title);
    created.prefix = prefix.value_or("");
    stage_record(w, group_key, created);
    auto attached = attach_group_to_parent(w, parent, group_key, position);
    if (!attached) return std::unexpected(std::move(attached.error()));
    result = true;
  } else {
    Group& g = **group;
    bool written = false;
    if (g.title != title) {
      g.title = std::string(title);
      written = true;
    }
    if (prefix && g.prefix != *prefix) {
      g.prefix = *prefix;
      written = true;
    }
    const std::string old_parent = g.super_key;
    if (!parent.empty() && parent != old_parent) {
      auto inside = is_same_or_descendant(w, parent, group_key);
      if (!inside) return std::unexpected(std::move(inside.error()));
      if (!*inside) {
        g.super_key = parent;
        written = true;
      }
    }
    if (written) stage_record(w, group_key, g);
    if (g.super_key != old_parent) {
      auto detached = detach_group_from_parent(w, old_parent, group_key);
      if (!detached) return std::unexpected(std::move(detached.error()));
      auto attached = attach_group_to_parent(w, g.super_key, group_key, position);
      if (!attached) return std::unexpected(std::move(attached.error()));
      result = true;
    } else if (position) {
      auto attached = attach_group_to_parent(w, g.super_key, group_key, position);
      if (!attached) return std::unexpected(std::move(attached.error()));
      result = *attached || written;
    } else if (!g.super_key.empty()) {
      auto holder = read_record<Group>(w, g.super_key);
      if (!holder) return std::unexpected(std::move(holder.error()));
      const bool listed =
          !*holder || std::find((*holder)->children.begin(), (*holder)->children.end(),
                                group_key) != (*holder)->children.end();
      if (listed) {
        result = written;
      } else {
        auto attached = attach_group_to_parent(w, g.super_key, group_key, std::nullopt);
        if (!attached) return std::unexpected(std::move(attached.error()));
        result = true;
      }
    } else {
      result = written;
    }
  }
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  return result;
}

DbResult<bool> PersonalSync::apply_personal_parent_order(
    const std::optional<std::string>& cloud_parent_id, const std::vector<std::string>& child_ids) {
  const std::string parent_key = resolve_personal_parent_id(cloud_parent_id);
  if (parent_key.empty() || Database::is_shared_key(parent_key)) return false;
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  auto parent = read_record<Group>(w, parent_key);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (!*parent) return false;
  Partition p = partition_children((*parent)->children);
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  for (const auto& id : child_ids) {
    if (!is_personal_group_key(id) || !seen.insert(id).second) continue;
    auto child = read_record<Group>(w, id);
    if (!child) return std::unexpected(std::move(child.error()));
    if (!*child || (*child)->super_key != parent_key) continue;
    order.push_back(id);
  }
  for (const auto& key : p.groups) {
    if (!seen.contains(key)) order.push_back(key);
  }
  p.groups = std::move(order);
  auto rewritten = write_group_children(w, parent_key, std::move(p));
  if (!rewritten || !*rewritten) return rewritten;
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  return true;
}

std::uint64_t PersonalSync::personal_group_sibling_sort(const Group& group) const {
  auto parent = whole(this).get_group(group.super_key);
  if (!parent || !*parent) return 0;
  std::uint64_t before = 0;
  for (const auto& key : (*parent)->children) {
    if (!is_personal_group_key(key)) continue;
    if (key == group.key) return before;
    ++before;
  }
  return 0;
}

DbResult<bool> PersonalSync::relink_personal_group_parents(
    const std::vector<std::string>& group_keys) {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  bool changed = false;
  for (const auto& key : group_keys) {
    if (!is_personal_group_key(key)) continue;
    auto group = read_record<Group>(w, key);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group || (*group)->super_key.empty()) continue;
    auto parent = read_record<Group>(w, (*group)->super_key);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!*parent) continue;
    const auto& children = (*parent)->children;
    if (std::find(children.begin(), children.end(), key) != children.end()) continue;
    auto attached = attach_group_to_parent(w, (*group)->super_key, key, std::nullopt);
    if (!attached) return std::unexpected(std::move(attached.error()));
    changed = changed || *attached;
  }
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));
  return changed;
}

DbResult<std::vector<ParentOrderPayload>> PersonalSync::personal_parent_order_payloads() const {
  std::vector<ParentOrderPayload> payloads;
  const auto add = [&](const Group& parent) -> DbResult<void> {
    std::vector<std::string> groups = partition_children(parent.children).groups;
    if (groups.empty()) {
      auto state = get_personal_order_state(parent.key);
      if (!state) return std::unexpected(std::move(state.error()));
      if (!*state) return {};
    }
    payloads.push_back({parent.key, std::move(groups)});
    return {};
  };
  auto root = whole(this).get_root_group();
  if (!root) return std::unexpected(std::move(root.error()));
  if (*root) {
    if (auto done = add(**root); !done) return std::unexpected(std::move(done.error()));
  }
  auto groups = whole(this).get_groups();
  if (!groups) return std::unexpected(std::move(groups.error()));
  for (const auto& g : *groups) {
    if (Database::is_shared_key(g.key) || keys::is_root_group(g.key)) continue;
    if (auto done = add(g); !done) return std::unexpected(std::move(done.error()));
  }
  return payloads;
}

}  // namespace tvl_db
