#include "element_walk.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "orvane_utils/text.h"

namespace tavrel_lib::capture::elements {

namespace {

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

bool kept(const desktop::ElementExtents& box, const std::string& label, std::uint32_t flags) {
  return box.width != 0 || box.height != 0 || ((flags & kKeepZeroSize) != 0 && !label.empty());
}

}  // namespace

std::vector<desktop::ElementRef> child_elements(desktop::Element& element, std::uint32_t flags) {
  auto children = element.children(kListLimit);
  if ((flags & kDeep) == 0 || !children.empty()) return children;
  std::unordered_set<std::string> seen;
  for (auto& list : element.other_lists(kListLimit)) {
    for (auto& other : list) {
      if (other && seen.insert(other->identity()).second) children.push_back(std::move(other));
    }
  }
  return children;
}

std::string label_of(desktop::Element& element) {
  if (auto name = element.name(); name && !name->empty()) return *name;
  if (auto id = element.identifier(); id && !id->empty()) return *id;
  auto role = element.role();
  if (!role || role->empty()) return {};
  if (auto subrole = element.subrole(); subrole && !subrole->empty()) return *role + ":" + *subrole;
  return *role;
}

void collect_child_elements(std::uint32_t parent, desktop::Element& element, int depth, Walk& walk) {
  const int limit = (walk.flags & kDeep) != 0 ? kDeepDepthLimit : kDepthLimit;
  if (depth >= limit || walk.visited_count > kVisitLimit - 1) return;
  const auto children = child_elements(element, walk.flags);
  const auto n = static_cast<std::int64_t>(children.size());
  for (std::int64_t i = 0; i < n; ++i) {
    desktop::Element& child = *children[static_cast<std::size_t>(i)];
    if (!walk.visited.insert(child.identity()).second) continue;
    // The rest of this list is dropped unread, and every level above stops
    // at its next element not yet seen.
    if (++walk.visited_count > kVisitLimit) return;
    const std::string label = label_of(child);
    const desktop::ElementExtents box = child.extents().value_or(desktop::ElementExtents{});
    if (!kept(box, label, walk.flags)) {
      // What such an element holds hangs under its nearest kept ancestor.
      if ((walk.flags & kDeep) != 0) collect_child_elements(parent, child, depth + 1, walk);
      continue;
    }
    WindowNode node;
    node.id = *walk.next_child_id;
    node.pid = walk.pid;
    node.app_name = walk.app_name;
    node.title = label;
    node.x = box.x;
    node.y = box.y;
    node.z = static_cast<std::int32_t>(n - 1 - i);
    node.width = box.width;
    node.height = box.height;
    node.is_minimized = child.minimized().value_or(false);
    node.is_focused = walk.focused && walk.focused->identity() == child.identity() ? true
                                                                                   : child.focused().value_or(false);
    const std::uint32_t id = node.id;
    walk.out->push_back(NodeEntry{std::move(node), parent});
    if (*walk.next_child_id != std::numeric_limits<std::uint32_t>::max()) ++*walk.next_child_id;
    if ((walk.flags & kDescend) != 0) collect_child_elements(id, child, depth + 1, walk);
  }
}

std::int64_t match_score(const WindowNode& window, const desktop::ElementWindow& candidate) {
  const std::string_view a = orvane_utils::text::trim(window.title);
  const std::string_view b = orvane_utils::text::trim(candidate.title);
  std::int64_t penalty = 10000;
  if (a.empty() || b.empty() || a == b) {
    penalty = 0;
  } else if (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos) {
    penalty = 250;
  }
  return penalty + distance(window.x, candidate.extents.x) + distance(window.y, candidate.extents.y) +
         distance(window.width, candidate.extents.width) + distance(window.height, candidate.extents.height);
}

std::vector<NodeEntry> match_window(const WindowNode& window, const desktop::ApplicationElements& app,
                                    std::uint32_t flags, std::uint32_t& next_child_id) {
  const desktop::ElementWindow* best = nullptr;
  std::int64_t best_score = 0;
  for (const auto& candidate : app.windows) {
    if (!candidate.element) continue;
    const std::int64_t score = match_score(window, candidate);
    if (best == nullptr || score < best_score) {
      best = &candidate;
      best_score = score;
    }
  }
  std::vector<NodeEntry> out;
  if (best == nullptr || best_score >= kNoMatchScore) return out;
  Walk walk;
  walk.flags = flags;
  walk.pid = window.pid;
  walk.app_name = window.app_name;
  walk.focused = app.focused;
  walk.visited.insert(best->element->identity());
  walk.visited_count = 1;
  walk.next_child_id = &next_child_id;
  walk.out = &out;
  collect_child_elements(window.id, *best->element, 0, walk);
  return out;
}

std::uint32_t first_element_id(std::uint32_t largest_window_id) {
  const std::uint32_t next = largest_window_id == std::numeric_limits<std::uint32_t>::max() ? largest_window_id
                                                                                              : largest_window_id + 1;
  return std::max(next, kFirstElementId);
}

namespace {

struct TreeBuilder {
  const WindowQueryOptions& options;
  std::unordered_map<std::uint32_t, const WindowNode*> nodes;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> child_ids;
  std::unordered_set<std::uint32_t> in_progress;

  bool passes(const WindowNode& node) const {
    if (!options.size_filter) return true;
    const WindowSizeFilter& f = *options.size_filter;
    return !((f.min_width && node.width < *f.min_width) || (f.max_width && node.width > *f.max_width) ||
             (f.min_height && node.height < *f.min_height) || (f.max_height && node.height > *f.max_height));
  }

  std::vector<WindowNode> subtree(std::uint32_t id) {
    // A number met again on its own path would loop forever.
    if (!in_progress.insert(id).second) return {};
    const auto found = nodes.find(id);
    if (found == nodes.end()) {
      in_progress.erase(id);
      return {};
    }
    std::vector<WindowNode> children;
    if (const auto kids = child_ids.find(id); kids != child_ids.end()) {
      for (const std::uint32_t child : kids->second) {
        auto built = subtree(child);
        children.insert(children.end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
      }
    }
    in_progress.erase(id);
    if (!passes(*found->second)) {
      if (options.include_children) return children;
      return {};
    }
    WindowNode node = *found->second;
    node.children = options.include_children ? std::move(children) : std::vector<WindowNode>{};
    std::vector<WindowNode> out;
    out.push_back(std::move(node));
    return out;
  }
};

}  // namespace

std::vector<WindowNode> build_window_tree(const std::vector<NodeEntry>& entries, const WindowQueryOptions& options) {
  TreeBuilder builder{options, {}, {}, {}};
  for (const auto& entry : entries) builder.nodes[entry.node.id] = &entry.node;
  std::vector<std::uint32_t> roots;
  for (const auto& entry : entries) {
    if (entry.parent && builder.nodes.contains(*entry.parent)) {
      builder.child_ids[*entry.parent].push_back(entry.node.id);
    } else {
      roots.push_back(entry.node.id);
    }
  }
  std::vector<WindowNode> out;
  for (const std::uint32_t root : roots) {
    auto built = builder.subtree(root);
    out.insert(out.end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
  }
  return out;
}

}  // namespace tavrel_lib::capture::elements
