#include "tavrel_lib/capture/window_query.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "element_walk.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::capture {

namespace {

constexpr std::string_view kWindowQueryTarget = "tavrel_lib::scap_wrapper";
constexpr std::string_view kNotFound = "Window not found";

std::uint32_t side(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

// The window server's own status item; a desktop that has none lists
// nothing of that name.
constexpr std::string_view kStatusIndicatorTitle = "StatusIndicator";
constexpr std::string_view kWindowServer = "Window Server";

struct ExcludedWindow {
  std::string_view app_name;  // lower case; empty: any
  std::string_view title;     // exact; empty: any
};

// The system's own surfaces and this program's capture windows, which the
// user never means to pick: matched against WM_CLASS and the title here.
constexpr std::array kExcluded = {
    ExcludedWindow{"dock", ""},
    ExcludedWindow{"", "Dock"},
    ExcludedWindow{"window server", ""},
    ExcludedWindow{"", "Menubar"},
    ExcludedWindow{"control center", ""},
    ExcludedWindow{"notification center", ""},
    ExcludedWindow{"screenshot", "Screenshot"},
    ExcludedWindow{"tavrel", "Screenshot"},
    ExcludedWindow{"tavrel", "GIF Recording"},
    ExcludedWindow{"tavrel", "Scroll Capture"},
};

}  // namespace

bool is_excluded_window(std::string_view app_name, std::string_view title) {
  const std::string lower = orvane_utils::text::to_lower(app_name);
  return std::any_of(kExcluded.begin(), kExcluded.end(), [&](const ExcludedWindow& rule) {
    return (rule.app_name.empty() || rule.app_name == lower) && (rule.title.empty() || rule.title == title);
  });
}

WindowLayer::WindowLayer(desktop::Workspace& workspace, MonitorLister monitors, desktop::AccessibleElements* elements)
    : workspace_(workspace), monitors_(std::move(monitors)), elements_(elements) {}

std::optional<std::string_view> WindowLayer::invalid_reason(const desktop::WindowFrame& frame) {
  if (!frame.mapped || frame.minimized) return "Window is not on screen";
  if (frame.title == kStatusIndicatorTitle && frame.app_name == kWindowServer) return "Window is StatusIndicator";
  if (frame.id == 0 || frame.id > std::numeric_limits<std::uint32_t>::max()) return "Window has no number";
  return std::nullopt;
}

std::vector<std::uint32_t> WindowLayer::list_window_ids() const {
  std::vector<std::uint32_t> ids;
  for (const auto& frame : workspace_.windows()) {
    if (!invalid_reason(frame)) ids.push_back(static_cast<std::uint32_t>(frame.id));
  }
  return ids;
}

std::vector<Window> WindowLayer::all() const {
  std::vector<Window> out;
  for (const std::uint32_t id : list_window_ids()) out.push_back(Window(*this, id));
  return out;
}

std::optional<pixgrab::Monitor> WindowLayer::display_of(const desktop::WindowFrame& frame,
                                                        const std::vector<pixgrab::Monitor>& monitors) {
  const double cx = frame.x + side(frame.width) * 0.5;
  const double cy = frame.y + side(frame.height) * 0.5;
  const std::int64_t left = frame.x;
  const std::int64_t top = frame.y;
  const std::int64_t right = left + side(frame.width);
  const std::int64_t bottom = top + side(frame.height);
  for (const auto& m : monitors) {
    const std::int64_t mr = std::int64_t{m.x} + m.width;
    const std::int64_t mb = std::int64_t{m.y} + m.height;
    const bool holds_centre = cx >= m.x && cx < static_cast<double>(mr) && cy >= m.y && cy < static_cast<double>(mb);
    const bool overlaps = left < mr && m.x < right && top < mb && m.y < bottom;
    if (holds_centre || overlaps) return m;
  }
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; });
  if (primary != monitors.end()) return *primary;
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

bool WindowLayer::is_maximized(const desktop::WindowFrame& frame, const std::vector<pixgrab::Monitor>& monitors) {
  const auto display = display_of(frame, monitors);
  return display && side(frame.width) >= display->width && side(frame.height) >= display->height;
}

std::expected<std::vector<WindowNode>, std::string> WindowLayer::query(const WindowQueryOptions& options) const {
  // One reading of each list serves the whole query.
  const std::vector<desktop::WindowFrame> frames = workspace_.windows();
  auto monitors = monitors_();
  if (!monitors) return std::unexpected(monitors.error());
  const auto front = workspace_.foreground();
  // 0: no program is in front, or it does not say which process it is.
  const std::int32_t front_pid = front && front->pid > 0 ? front->pid : 0;

  std::vector<elements::NodeEntry> entries;
  const auto n = static_cast<std::int64_t>(frames.size());
  for (std::int64_t p = 0; p < n; ++p) {
    const desktop::WindowFrame& frame = frames[static_cast<std::size_t>(p)];
    if (invalid_reason(frame)) continue;
    WindowNode node;
    node.id = static_cast<std::uint32_t>(frame.id);
    node.pid = frame.pid;
    node.app_name = frame.app_name;
    node.title = frame.title;
    node.x = frame.x;
    node.y = frame.y;
    // Every entry of the list counts, listed or not.
    node.z = static_cast<std::int32_t>(n - 1 - p);
    node.width = side(frame.width);
    node.height = side(frame.height);
    node.is_maximized = is_maximized(frame, *monitors);
    node.is_minimized = false;  // only windows on the screen are listed
    node.is_focused = front_pid != 0 && front_pid == frame.pid;
    entries.push_back(elements::NodeEntry{std::move(node), std::nullopt});
  }

  if (options.include_children && elements_ != nullptr && elements_->available() && !entries.empty()) {
    std::map<std::int32_t, std::optional<desktop::ApplicationElements>> apps;
    std::uint32_t largest = 0;
    for (const auto& entry : entries) {
      largest = std::max(largest, entry.node.id);
      if (!apps.contains(entry.node.pid)) apps[entry.node.pid] = elements_->application(entry.node.pid);
    }
    std::uint32_t next_child_id = elements::first_element_id(largest);
    std::uint32_t flags = elements::kDescend;
    if (options.deep_search) flags |= elements::kDeep;
    if (options.include_zero_size) flags |= elements::kKeepZeroSize;
    const std::size_t windows = entries.size();
    for (std::size_t i = 0; i < windows; ++i) {
      const auto& app = apps[entries[i].node.pid];
      if (!app) continue;
      // `entries` grows below; the window is copied before it does.
      const WindowNode window = entries[i].node;
      auto found = elements::match_window(window, *app, flags, next_child_id);
      entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
  }
  return elements::build_window_tree(entries, options);
}

std::expected<pixgrab::Image, std::string> Window::capture_image(pixgrab::Screens& screens) const {
  const auto found = frame();
  if (!found) return std::unexpected(found.error());
  return screens.capture_window(found->id);
}

std::expected<desktop::WindowFrame, std::string> Window::frame() const {
  for (auto& f : layer_->workspace_.windows()) {
    if (!WindowLayer::invalid_reason(f) && f.id == id_) return std::move(f);
  }
  return std::unexpected(std::string(kNotFound));
}

namespace {

// The field `read` takes from the window as it is now.
template <class Read>
auto read_frame(std::expected<desktop::WindowFrame, std::string> frame, Read read)
    -> std::expected<decltype(read(*frame)), std::string> {
  if (!frame) return std::unexpected(std::move(frame.error()));
  return read(*frame);
}

}  // namespace

std::expected<std::string, std::string> Window::title() const {
  return read_frame(frame(), [](desktop::WindowFrame& f) { return std::move(f.title); });
}
std::expected<std::string, std::string> Window::app_name() const {
  return read_frame(frame(), [](desktop::WindowFrame& f) { return std::move(f.app_name); });
}
std::expected<std::int32_t, std::string> Window::x() const {
  return read_frame(frame(), [](const desktop::WindowFrame& f) { return f.x; });
}
std::expected<std::int32_t, std::string> Window::y() const {
  return read_frame(frame(), [](const desktop::WindowFrame& f) { return f.y; });
}
std::expected<std::uint32_t, std::string> Window::width() const {
  return read_frame(frame(), [](const desktop::WindowFrame& f) { return side(f.width); });
}
std::expected<std::uint32_t, std::string> Window::height() const {
  return read_frame(frame(), [](const desktop::WindowFrame& f) { return side(f.height); });
}
std::expected<bool, std::string> Window::is_minimized() const {
  return read_frame(frame(), [](const desktop::WindowFrame&) { return false; });
}

std::expected<std::vector<WindowNode>, std::string> query_windows(const WindowLayer& layer,
                                                                  const WindowQueryOptions& options) {
  auto nodes = layer.query(options);
  if (!nodes) return std::unexpected("Failed to query windows: " + nodes.error());
  return nodes;
}

WindowListCache::WindowListCache(WindowLayer layer, Clock clock) : layer_(std::move(layer)), clock_(std::move(clock)) {}

std::vector<Window> WindowListCache::get_windows_cached() {
  {
    std::lock_guard lock(mutex_);
    if (kept_ && clock_() - kept_->first < kListFor) {
      orvane_utils::log::debug(kWindowQueryTarget, "[pixgrab] Using cached windows: {} windows", kept_->second.size());
      return kept_->second;
    }
  }
  // Listed with no lock held: two threads may list at once, the later one's
  // list is kept.
  auto windows = layer_.all();
  std::lock_guard lock(mutex_);
  kept_.emplace(clock_(), windows);
  return windows;
}

}  // namespace tavrel_lib::capture
