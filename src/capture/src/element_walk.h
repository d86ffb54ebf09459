#pragma once

// The elements inside a window, walked from the element that stands for the
// window in its program's accessibility tree, and the matching of a window
// with one of its program's accessible windows. The walk is bounded: 128
// elements taken from any one list, 1,024 visited in one window, 6 levels
// (9 with the deep flag); one program with a huge or endless tree costs no
// more than that.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop/accessible_elements.h"
#include "tavrel_lib/capture/window_query.h"

namespace tavrel_lib::capture::elements {

// The walk flags.
inline constexpr std::uint32_t kDeep = 1u << 0;          // deeper, other lists, through elements not kept
inline constexpr std::uint32_t kKeepZeroSize = 1u << 8;  // keep labelled elements of 0 × 0
inline constexpr std::uint32_t kDescend = 1u << 16;      // walk the children of a kept element

inline constexpr std::size_t kListLimit = 128;
inline constexpr std::uint64_t kVisitLimit = 1024;
inline constexpr int kDepthLimit = 6;
inline constexpr int kDeepDepthLimit = 9;
// A window is matched with an accessible window only below this score.
inline constexpr std::int64_t kNoMatchScore = 20000;
// Element numbers start above every window number.
inline constexpr std::uint32_t kFirstElementId = 2147483648u;

// A node and the number of the node it hangs under (none for a window).
struct NodeEntry {
  WindowNode node;
  std::optional<std::uint32_t> parent;
};

// What one window's walk shares across its levels.
struct Walk {
  std::uint32_t flags = 0;
  std::int32_t pid = 0;
  std::string app_name;
  desktop::ElementRef focused;  // the program's focused element; may be null
  std::unordered_set<std::string> visited;
  std::uint64_t visited_count = 0;
  std::uint32_t* next_child_id = nullptr;  // shared by every window of a query
  std::vector<NodeEntry>* out = nullptr;
};

// The element's children; with the deep flag and no children, the elements
// of its other lists, each once, in their order.
std::vector<desktop::ElementRef> child_elements(desktop::Element& element, std::uint32_t flags);

// The element's label: its name, else its identifier, else its role (with
// ":" and its subrole when it has one), else empty.
std::string label_of(desktop::Element& element);

// Appends, in pre-order, the kept elements below `element` at `depth`,
// hung under `parent`.
void collect_child_elements(std::uint32_t parent, desktop::Element& element, int depth, Walk& walk);

// How far an accessible window is from a window: its title's penalty (0
// when either is empty or both are the same once trimmed, 250 when one
// holds the other, else 10,000) plus the distances of the four edges.
std::int64_t match_score(const WindowNode& window, const desktop::ElementWindow& candidate);

// The elements of `window`, walked from its best-matching accessible
// window; none when nothing scores below kNoMatchScore.
std::vector<NodeEntry> match_window(const WindowNode& window, const desktop::ApplicationElements& app,
                                    std::uint32_t flags, std::uint32_t& next_child_id);

// The first element number of a query whose largest window number is
// `largest_window_id`.
std::uint32_t first_element_id(std::uint32_t largest_window_id);

// The entries as a tree: each under its parent where the parent is there,
// else at the top; nodes outside the size filter replaced by their kept
// descendants (with children) or left out (without).
std::vector<WindowNode> build_window_tree(const std::vector<NodeEntry>& entries, const WindowQueryOptions& options);

}  // namespace tavrel_lib::capture::elements
