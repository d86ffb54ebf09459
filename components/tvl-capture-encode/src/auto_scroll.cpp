#include "tvl_capture_encode/auto_scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "orvane_utils/log.h"

namespace tvl_capture_encode::scroll {
namespace {

constexpr std::string_view kAutoScrollTarget = "tvl_capture_encode::scroll";

std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::int32_t held_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint32_t add_held(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, 4294967295u));
}

bool vertical(const AutoScrollSnapshot& s) { return s.direction == tvl_models::ScrollDirection::kVertical; }

std::string optional_text(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "none"; }
std::string optional_text(const std::optional<std::uint32_t>& v) { return v ? std::to_string(*v) : "none"; }

}  // namespace

ScrollBarSnap snap_to_scrollbars(const tvl_models::Region& region, std::span<const align::ScrollBar> bars,
                                 double scale) {
  const double s = scale >= 0.25 ? scale : 0.25;
  ScrollBarSnap snap{region, {}};
  for (const align::ScrollBar& bar : bars) {
    const bool is_vertical = bar.direction == tvl_models::ScrollDirection::kVertical;
    const std::uint32_t t = std::max(round_u32((is_vertical ? bar.width : bar.height) / s), 1u);
    std::uint32_t& side = is_vertical ? snap.content_region.width : snap.content_region.height;
    if ((side > t ? side - t : 0) >= 51) side -= t;
  }
  const auto left = static_cast<std::uint32_t>(std::max(region.x, 0));
  const auto top = static_cast<std::uint32_t>(std::max(region.y, 0));
  for (const align::ScrollBar& bar : bars) {
    snap.scrollbars.push_back({add_held(left, round_u32(bar.x / s)), add_held(top, round_u32(bar.y / s)),
                               std::max(round_u32(bar.width / s), 1u), std::max(round_u32(bar.height / s), 1u),
                               bar.direction});
  }
  return snap;
}

std::optional<ScrollBarSnap> snap_first_frame(const tvl_models::Region& region, RgbaView first_frame, double scale) {
  const std::vector<align::ScrollBar> bars = align::detect_scrollbars(first_frame);
  if (bars.empty()) {
    orvane_utils::log::info(kAutoScrollTarget, "[Capture] scroll bars: none on first frame {}x{}", first_frame.width,
                            first_frame.height);
    return std::nullopt;
  }
  ScrollBarSnap snap = snap_to_scrollbars(region, bars, scale);
  const tvl_models::Region& c = snap.content_region;
  orvane_utils::log::info(kAutoScrollTarget, "[Capture] scroll bars snapped n={} content=({},{}) {}x{} from {}x{}", bars.size(),
                          c.x, c.y, c.width, c.height, region.width, region.height);
  return snap;
}

AutoScrollPrepare scroll_auto_prepare(const AutoScrollSnapshot& s) {
  AutoScrollPrepare plan;
  const double left = static_cast<double>(s.region.x) + s.origin_x;
  const double top = static_cast<double>(s.region.y) + s.origin_y;
  plan.click = {left + s.region.width * 0.5, top + s.region.height * 0.5};
  plan.pointer = vertical(s) ? DisplayPoint{left + s.region.width - 10.0, plan.click.y}
                             : DisplayPoint{plan.click.x, top + s.region.height - 10.0};
  const bool named = s.target_app_name && !s.target_app_name->empty();
  plan.has_target = named || (s.target_window_id && *s.target_window_id != 0);
  if (named) {
    plan.focus = FocusBy::kAppName;
    plan.app_name = *s.target_app_name;
  } else if (plan.has_target) {
    plan.focus = FocusBy::kNothing;
  } else {
    plan.focus = FocusBy::kAppAtPoint;
    plan.focus_x = held_i32(plan.click.x);
    plan.focus_y = held_i32(plan.click.y);
  }
  return plan;
}

void log_prepare(const AutoScrollSnapshot& s, const AutoScrollPrepare& plan, bool focused) {
  const double scale = std::isnan(s.scale) ? 0.25 : std::clamp(s.scale, 0.25, 4.0);
  orvane_utils::log::info(kAutoScrollTarget,
                          "[Capture] scroll auto prepare focused={} has_target={} app={} win_id={} region=({},{}) {}x{} "
                          "scale={} click_display=({},{}) bar_display=({},{})",
                          focused, plan.has_target, optional_text(s.target_app_name),
                          optional_text(s.target_window_id), s.region.x, s.region.y, s.region.width, s.region.height,
                          scale, plan.click.x, plan.click.y, plan.pointer.x, plan.pointer.y);
  if (!focused) {
    orvane_utils::log::warn(kAutoScrollTarget,
                            "[Capture] scroll: could not focus target (has_target={}), scroll may go to current focus",
                            plan.has_target);
  }
}

std::vector<std::int32_t> wheel_burst(std::int32_t amount) {
  std::int64_t n = std::llabs(std::int64_t{amount});
  if (n < 7) n = 6;
  n = std::min<std::int64_t>(n, 120);
  const std::int64_t events = (n - 1) / 6 + 1;
  std::vector<std::int32_t> deltas;
  for (std::int64_t i = 0; i < events; ++i) {
    deltas.push_back(static_cast<std::int32_t>(-std::min<std::int64_t>(n, 6)));
    n -= 6;
  }
  return deltas;
}

WheelBurst scroll_auto_step(const AutoScrollSnapshot& s) {
  WheelBurst burst;
  burst.vertical = vertical(s);
  std::int32_t amount = s.scroll_amount;
  if (amount <= 0) {
    const double along = burst.vertical ? s.region.height : s.region.width;
    amount = held_i32(std::round(0.7 * along));
    if (amount < 7) amount = 6;
  }
  burst.amount = amount;
  orvane_utils::log::info(kAutoScrollTarget, "[Capture] scroll auto step dir={} amount={} native=false delay={} max={}",
                          burst.vertical ? "Vertical" : "Horizontal", amount, s.scroll_delay, s.max_scrolls);
  burst.deltas = wheel_burst(amount);
  return burst;
}

}  // namespace tvl_capture_encode::scroll
