#include "tavrel_lib/focus/active_app.h"

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::focus {
namespace {

constexpr std::string_view kActiveAppTarget = "tavrel_lib::window::active";

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && orvane_utils::text::ascii_lower(a) == orvane_utils::text::ascii_lower(b);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The folder named by the path's first ".app", up to and with that suffix;
// empty without one.
std::string_view bundle_of(std::string_view path) {
  const auto app = path.find(".app");
  if (app == std::string_view::npos) return {};
  const std::string_view leading = path.substr(0, app + 4);
  const auto slash = leading.rfind('/');
  return slash == std::string_view::npos ? leading : leading.substr(slash + 1);
}

void log_active(const ActiveWindow& window) {
  orvane_utils::log::debug(kActiveAppTarget, "[Window] Active: name={}, path={}, exec={}", window.name, window.path,
                           window.exec_name);
}

}  // namespace

std::optional<ActiveWindow> get_active_app(desktop::Workspace& workspace) {
  auto window = get_active_window(workspace);
  if (window) log_active(*window);
  return window;
}

bool app_matches_pattern(const ActiveWindow& window, std::string_view pattern) {
  if (pattern.empty()) return false;
  const std::string_view path = window.path;
  if (!path.empty() && (contains(path, pattern) || contains(pattern, path))) {
    orvane_utils::log::debug(kActiveAppTarget, "[Window] Matched path: {} contains {}", path, pattern);
    return true;
  }
  if (const auto bundle = bundle_of(path);
      !bundle.empty() && (contains(bundle, pattern) || contains(pattern, bundle))) {
    orvane_utils::log::debug(kActiveAppTarget, "[Window] Matched app bundle: {}", bundle);
    return true;
  }
  if (ascii_iequal(pattern, window.name)) {
    orvane_utils::log::debug(kActiveAppTarget, "[Window] Matched app name: {}", window.name);
    return true;
  }
  if (ascii_iequal(pattern, window.exec_name)) {
    orvane_utils::log::debug(kActiveAppTarget, "[Window] Matched process name: {}", window.exec_name);
    return true;
  }
  return false;
}

bool app_matches_any(const ActiveWindow& window, std::span<const std::string> patterns) {
  for (const auto& pattern : patterns) {
    if (app_matches_pattern(window, pattern)) return true;
  }
  return false;
}

bool active_app_matches(desktop::Workspace& workspace, std::span<const std::string> patterns) {
  const auto window = get_active_app(workspace);
  return window && app_matches_any(*window, patterns);
}

}  // namespace tavrel_lib::focus
