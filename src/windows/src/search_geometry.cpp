#include "tavrel_lib/windows/search_geometry.h"

#include <algorithm>
#include <cmath>

namespace tavrel_lib::windows::search {
namespace {

constexpr double kPluginInset = 8;
constexpr double kPluginTopMin = 40;
constexpr double kPluginTopMax = 72;
constexpr double kParkedY = 2000;
constexpr double kTopPercent = 28;

}  // namespace

double clamp_height(double height) { return std::min(std::max(height, kMinHeight), kMaxHeight); }

double clamp_width(double width) { return std::min(std::max(width, kMinWidth), kMaxWidth); }

double default_width(std::optional<double> setting) {
  if (!setting || !std::isfinite(*setting)) return kDefaultWidth;
  return clamp_width(*setting);
}

windows::Rect plugin_webview_target(double width, double height, bool plugin_mode) {
  if (!plugin_mode) return {0, kParkedY, width, 1};
  const double top = std::max(std::min(height - 1, kPluginTopMax), kPluginTopMin);
  return {kPluginInset, top, std::max(width - 2 * kPluginInset, 1.0), std::max(height - top - kPluginInset, 1.0)};
}

std::optional<double> keep_bottom_on_screen(double top, double height, double area_top, double area_height) {
  if (!std::isfinite(height) || !std::isfinite(top) || !std::isfinite(area_height) || height <= 0 ||
      area_height <= 0) {
    return std::nullopt;
  }
  const double limit = area_top + area_height - kBottomMargin;
  if (top + height <= limit) return std::nullopt;
  const double moved = limit - height;
  return std::isnan(moved) || moved < area_top ? area_top : moved;
}

windows::Position search_window_position(const windows::Rect& display, double width, double height) {
  height = std::max(height, kMinHeight);
  const double x = display.x + (display.width - width) * 0.5;
  // In hundredths, so a whole display height gives a whole top.
  double top = display.y + display.height * kTopPercent / 100;
  const double bottom = display.y + display.height;
  if (top + height > bottom) top = std::max(bottom - height, display.y);
  return {x, top};
}

std::optional<std::uint64_t> SearchBlur::blurred(TimePoint now) {
  if (ignore_until_ && now < *ignore_until_) return std::nullopt;
  hide_at_ = now + kHideDelay;
  return ++generation_;
}

bool SearchBlur::hide_due(std::uint64_t generation, TimePoint now) const {
  return generation == generation_ && hide_at_ && now >= *hide_at_;
}

}  // namespace tavrel_lib::windows::search
