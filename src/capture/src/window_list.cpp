#include "tavrel_lib/capture/window_list.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/basic.h"

namespace tavrel_lib::capture::basic {
namespace {

constexpr std::string_view kTarget = "tavrel_lib::capture::basic";
constexpr std::string_view kRaceText = "Window not found";

using tvl_models::WindowInfo;

std::string geometry_key(const WindowInfo& w) { return fmt::format("{}:{}:{}:{}", w.x, w.y, w.width, w.height); }

std::string child_key(const WindowInfo& c) {
  return fmt::format("{}:{}:{}:{}:{}:{}", c.x, c.y, c.width, c.height, c.app_name, c.title);
}

// Newest first, then the smaller, then top to bottom and left to right.
void sort_children(std::vector<WindowInfo>& children, const std::map<std::string, std::uint64_t>& last_seen) {
  const auto seen = [&](const WindowInfo& c) {
    const auto it = last_seen.find(child_key(c));
    return it == last_seen.end() ? std::uint64_t{0} : it->second;
  };
  std::stable_sort(children.begin(), children.end(), [&](const WindowInfo& a, const WindowInfo& b) {
    const std::uint64_t sa = seen(a), sb = seen(b);
    if (sa != sb) return sa > sb;
    const std::uint32_t area_a = a.width * a.height, area_b = b.width * b.height;
    if (area_a != area_b) return area_a < area_b;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  });
}

std::vector<WindowInfo> values_of(const std::map<std::string, WindowInfo>& children) {
  std::vector<WindowInfo> out;
  out.reserve(children.size());
  for (const auto& [key, child] : children) out.push_back(child);
  return out;
}

void log_window(const WindowInfo& w) {
  orvane_utils::log::debug(kTarget, "[Capture] Added window: id={}, title={}, app={}, pos=({}, {}), size={}x{}, children={}",
                           w.id, w.title, w.app_name, w.x, w.y, w.width, w.height, w.children.size());
}

}  // namespace

std::expected<MonitorRect, std::string> window_list_monitor(const std::optional<session::CaptureSession>& session,
                                                           scap_wrapper::MonitorRegistry& registry) {
  if (session) {
    return MonitorRect{session->x, session->y, static_cast<std::int32_t>(std::min<std::uint32_t>(session->width, INT32_MAX)),
                       static_cast<std::int32_t>(std::min<std::uint32_t>(session->height, INT32_MAX))};
  }
  const auto primary = registry.get_primary_monitor();
  if (!primary) return std::unexpected(std::string("No monitor found"));
  const auto info = scap_wrapper::MonitorRegistry::get_monitor_logical_info(*primary);
  return MonitorRect{to_int32(info.x), to_int32(info.y), to_int32(info.width), to_int32(info.height)};
}

WindowQueryOptions window_list_query(bool include_children) {
  WindowQueryOptions options;
  options.max_windows = 300;
  const std::uint32_t least = include_children ? 8 : 30;
  options.size_filter = WindowSizeFilter{least, std::nullopt, least, std::nullopt};
  options.include_children = include_children;
  options.deep_search = include_children;
  options.include_zero_size = include_children;
  return options;
}

std::optional<WindowInfo> window_info_from_window(const WindowNode& node, const MonitorRect& monitor,
                                                  bool include_children, std::uint32_t top_id,
                                                  const std::string& top_app) {
  if (is_excluded_window(node.app_name, node.title) || node.is_minimized) return std::nullopt;
  // Widened: a window near the ends of the range does not wrap onto the monitor.
  const std::int64_t x = node.x, y = node.y, w = node.width, h = node.height;
  if (y + h <= monitor.y || y >= std::int64_t{monitor.y} + monitor.height ||
      x >= std::int64_t{monitor.x} + monitor.width || x + w <= monitor.x) {
    return std::nullopt;
  }
  WindowInfo info;
  info.id = node.id;
  info.title = !node.title.empty()      ? node.title
               : !node.app_name.empty() ? node.app_name
                                        : fmt::format("Window {}", node.id);
  info.app_name = node.app_name;
  info.focus_window_id = top_id;
  info.focus_app_name = top_app;
  info.x = static_cast<std::int32_t>(x - monitor.x);
  info.y = static_cast<std::int32_t>(y - monitor.y);
  info.z = node.z;
  info.width = node.width;
  info.height = node.height;
  if (include_children) {
    for (const WindowNode& child : node.children) {
      if (auto converted = window_info_from_window(child, monitor, true, top_id, top_app)) {
        info.children.push_back(std::move(*converted));
      }
    }
  }
  return info;
}

std::string window_cache_key(const WindowInfo& w) {
  return fmt::format("{}:{}:{}:{}:{}:{}", w.app_name, w.title, w.x, w.y, w.width, w.height);
}

std::vector<WindowInfo> filter_children(const WindowInfo& window, std::uint32_t min_width, std::uint32_t min_height) {
  std::vector<WindowInfo> candidates;
  std::vector<WindowInfo> stack(window.children.begin(), window.children.end());
  while (!stack.empty()) {
    WindowInfo next = std::move(stack.back());
    stack.pop_back();
    for (WindowInfo& inner : next.children) stack.push_back(std::move(inner));
    next.children.clear();
    candidates.push_back(std::move(next));
  }

  const std::uint32_t min_w = std::max(min_width, 1u), min_h = std::max(min_height, 1u);
  const std::uint32_t window_area = std::max(window.width, 1u) * std::max(window.height, 1u);
  std::set<std::string> taken;
  std::vector<WindowInfo> kept;
  for (WindowInfo& c : candidates) {
    if (c.width < min_w || c.height < min_h) continue;
    const std::int64_t left = std::max(window.x, c.x), top = std::max(window.y, c.y);
    const std::int64_t right = std::min(std::int64_t{c.x} + c.width, std::int64_t{window.x} + window.width);
    const std::int64_t bottom = std::min(std::int64_t{c.y} + c.height, std::int64_t{window.y} + window.height);
    if (right - left <= 0 || bottom - top <= 0) continue;
    const auto clipped_w = static_cast<std::uint32_t>(right - left), clipped_h = static_cast<std::uint32_t>(bottom - top);
    if (clipped_w < min_w || clipped_h < min_h) continue;
    const std::uint32_t visible = clipped_w * clipped_h;
    if (static_cast<double>(visible) / static_cast<double>(c.width * c.height) < 0.6) continue;
    if (static_cast<double>(visible) / static_cast<double>(window_area) >= 0.95) continue;
    c.x = static_cast<std::int32_t>(left);
    c.y = static_cast<std::int32_t>(top);
    c.width = clipped_w;
    c.height = clipped_h;
    if (!taken.insert(geometry_key(c)).second) continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

WindowList::WindowList(WindowListPorts ports) : ports_(std::move(ports)) {}

std::uint64_t WindowList::now_ms() const {
  if (ports_.now_ms) return ports_.now_ms();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::size_t WindowList::remembered_windows() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

std::expected<std::vector<WindowNode>, std::string> WindowList::query(bool include_children) {
  const WindowQueryOptions options = window_list_query(include_children);
  auto nodes = ports_.query(options);
  if (nodes || nodes.error().find(kRaceText) == std::string::npos) return nodes;
  orvane_utils::log::warn(kTarget, "[Capture] Window query race detected, retrying once...");
  if (ports_.pause) {
    ports_.pause(kRaceRetryAfter);
  } else {
    std::this_thread::sleep_for(kRaceRetryAfter);
  }
  nodes = ports_.query(options);
  if (!nodes) {
    orvane_utils::log::warn(kTarget, "[Capture] Retry failed, returning empty list: {}", nodes.error());
    return std::vector<WindowNode>{};
  }
  return nodes;
}

std::vector<WindowInfo> WindowList::stable_children(const WindowInfo& window, std::vector<WindowInfo> found,
                                                    bool unique) {
  const std::string key = window_cache_key(window);
  const std::string geometry = geometry_key(window);
  const std::uint64_t now = now_ms();
  std::lock_guard lock(cache_mutex_);
  std::optional<StableChildrenEntry> entry;
  if (unique) {
    if (const auto it = cache_.find(key); it != cache_.end()) entry = it->second;
  } else {
    cache_.erase(key);
  }

  if (found.empty()) {
    if (!entry) return {};
    if (entry->geometry != geometry) {
      cache_.erase(key);
      return {};
    }
    std::vector<WindowInfo> kept = values_of(entry->children);
    sort_children(kept, entry->last_seen);
    return kept;
  }

  StableChildrenEntry next{geometry, {}, {}};
  if (entry && entry->geometry == geometry) {
    next.children = std::move(entry->children);
    next.last_seen = std::move(entry->last_seen);
  }
  for (WindowInfo& child : found) {
    std::string ck = child_key(child);
    next.last_seen[ck] = now;
    next.children.insert_or_assign(std::move(ck), std::move(child));
  }
  if (next.children.size() > kRememberedChildren) {
    std::vector<std::string> oldest;
    oldest.reserve(next.children.size());
    for (const auto& [ck, child] : next.children) oldest.push_back(ck);
    const auto seen = [&](const std::string& ck) {
      const auto it = next.last_seen.find(ck);
      return it == next.last_seen.end() ? std::uint64_t{0} : it->second;
    };
    std::stable_sort(oldest.begin(), oldest.end(), [&](const auto& a, const auto& b) { return seen(a) < seen(b); });
    oldest.resize(next.children.size() - kRememberedChildren);
    for (const std::string& ck : oldest) {
      next.children.erase(ck);
      next.last_seen.erase(ck);
    }
  }
  std::vector<WindowInfo> children = values_of(next.children);
  sort_children(children, next.last_seen);
  if (unique) cache_.insert_or_assign(key, std::move(next));
  return children;
}

std::expected<std::vector<WindowInfo>, std::string> WindowList::get_windows_internal(std::uint32_t min_width,
                                                                                    std::uint32_t min_height,
                                                                                    bool include_children) {
  const auto monitor = ports_.target_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  auto nodes = query(include_children);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  orvane_utils::log::debug(kTarget, "[Capture] Found {} queried root windows", nodes->size());

  std::vector<WindowInfo> listed;
  std::set<std::string> root_keys;
  std::map<std::string, int> counts;
  for (const WindowNode& node : *nodes) {
    auto info = window_info_from_window(node, *monitor, include_children, node.id, node.app_name);
    if (!info) continue;
    std::string key = window_cache_key(*info);
    ++counts[key];
    root_keys.insert(std::move(key));
    listed.push_back(std::move(*info));
  }

  for (WindowInfo& window : listed) {
    if (include_children) {
      std::vector<WindowInfo> found = filter_children(window, min_width, min_height);
      window.children = stable_children(window, std::move(found), counts[window_cache_key(window)] < 2);
    }
    log_window(window);
  }

  if (include_children) {
    std::lock_guard lock(cache_mutex_);
    std::erase_if(cache_, [&](const auto& entry) { return !root_keys.contains(entry.first); });
  }
  orvane_utils::log::info(kTarget, "[Capture] get_windows: {} windows on monitor", listed.size());
  return listed;
}

}  // namespace tavrel_lib::capture::basic
