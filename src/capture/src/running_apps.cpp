#include "tavrel_lib/capture/running_apps.h"

#include <algorithm>
#include <set>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::capture {

WindowQueryOptions running_apps_query() {
  WindowQueryOptions options;
  options.max_windows = 300;
  options.size_filter = WindowSizeFilter{30, std::nullopt, 30, std::nullopt};
  return options;
}

std::vector<std::string> list_running_window_apps(const WindowLayer& windows) {
  auto nodes = query_windows(windows, running_apps_query());
  if (!nodes) {
    orvane_utils::log::warn("tavrel_lib::capture::basic", "[Capture] list_running_window_apps query failed: {}",
                            nodes.error());
    return {};
  }
  std::vector<std::pair<std::string, std::string>> named;  // lower case, as shown
  std::set<std::string> seen;
  for (const WindowNode& node : *nodes) {
    if (node.is_minimized) continue;
    const std::string name(orvane_utils::text::trim(node.app_name));
    if (name.empty() || is_excluded_window(name, node.title)) continue;
    std::string lower = orvane_utils::text::to_lower(name);
    if (!seen.insert(lower).second) continue;
    named.emplace_back(std::move(lower), name);
  }
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(named.size());
  for (auto& [lower, name] : named) out.push_back(std::move(name));
  return out;
}

}  // namespace tavrel_lib::capture
