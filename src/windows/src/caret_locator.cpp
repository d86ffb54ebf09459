#include "tavrel_lib/windows/caret_locator.h"

#include <array>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"

namespace tavrel_lib::windows::inline_search {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kCaretLocatorTarget = "tavrel_lib::window::inline_search";
constexpr double kFarAway = 10000;

std::string rect_text(const CaretRect& r) {
  return fmt::format("{:.1f} y={:.1f} w={:.1f} h={:.1f}", r.x, r.y, r.width, r.height);
}

std::string error_text(AxError code) { return fmt::format("{} (err={})", code, ax_error_name(code)); }

bool fits(const CaretRect& r, const CaretLimits& limits) {
  return r.width <= limits.max_width && r.height <= limits.max_height;
}

std::optional<CaretRect> bounds_for_range(FocusedText& element, TextRange range) {
  auto bounds = element.bounds_for_range(range);
  if (!bounds) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXBoundsForRange(loc={}, len={}) failed: result={}", range.location,
               range.length, error_text(bounds.error()));
    return std::nullopt;
  }
  if (bounds->width > 0 && bounds->height > 0) return *bounds;
  log::debug(kCaretLocatorTarget, "[InlineSearch] AXBoundsForRange returned empty rect: {}x{}",
             bounds->width, bounds->height);
  return std::nullopt;
}

// The selected range's bounds; for a caret (an empty range) those of the
// character at it, before it or after it, one pixel wide.
std::optional<CaretRect> by_selected_range(FocusedText& element) {
  const auto selected = element.selected_text_range();
  if (!selected) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXSelectedTextRange failed: result={}",
               error_text(selected.error()));
    return std::nullopt;
  }
  const auto [location, length] = *selected;
  log::debug(kCaretLocatorTarget, "[InlineSearch] AXSelectedTextRange: location={}, length={}", location, length);
  std::vector<TextRange> tries;
  if (length != 0) {
    tries = {{location, length}};
  } else if (location > 0) {
    tries = {{location, 1}, {location - 1, 1}, {location + 1, 1}};
  } else {
    tries = {{location, 1}, {location + 1, 1}};
  }
  std::optional<CaretRect> found;
  for (const auto& range : tries) {
    if ((found = bounds_for_range(element, range))) break;
  }
  if (!found) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] All AXBoundsForRange attempts failed for selected range");
    return std::nullopt;
  }
  if (length == 0) found->width = 1;
  if (!is_reasonable_rect(*found)) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] Path A returned unreasonable bounds: x={}", rect_text(*found));
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] Path A success (AXSelectedTextRange): x={}", rect_text(*found));
  return found;
}

std::optional<CaretRect> by_pointer(FocusedText& element, std::optional<Point> pointer) {
  if (!pointer) return std::nullopt;
  const auto range = element.range_for_position(*pointer);
  if (!range) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXRangeForPosition failed: result={}", error_text(range.error()));
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] AXRangeForPosition returned: location={}, length={}", range->location,
             range->length);
  if (range->location == 0 && range->length == 0) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXRangeForPosition returned default (0,0), treating as failure");
    return std::nullopt;
  }
  const auto found = bounds_for_range(element, {range->location, range->length < 2 ? 1 : range->length});
  if (!found) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXBoundsForRange after RangeForPosition failed");
    return std::nullopt;
  }
  if (!is_reasonable_rect(*found)) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] Path B returned unreasonable bounds: x={}", rect_text(*found));
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] Path B success (AXRangeForPosition): x={}", rect_text(*found));
  return found;
}

// The element's own frame, believed when it is no larger than a text field
// (its position and size need not be on a display).
std::optional<CaretRect> by_frame(FocusedText& element, const CaretLimits& limits) {
  const auto frame = element.frame();
  if (!frame) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXFrame failed: result={}", error_text(frame.error()));
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] AXFrame: x={}", rect_text(*frame));
  if (!fits(*frame, limits)) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] Path C frame too large ({}x{}), falling back",
               frame->width, frame->height);
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] Path C success (AXFrame): x={}", rect_text(*frame));
  return *frame;
}

std::optional<CaretRect> by_position_and_size(FocusedText& element, const CaretLimits& limits) {
  const auto position = element.position();
  if (!position) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXPosition failed: result={}", position.error());
    return std::nullopt;
  }
  const auto size = element.size();
  if (!size) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXSize failed: result={}", size.error());
    return std::nullopt;
  }
  const CaretRect rect{position->x, position->y, size->x, size->y};
  log::debug(kCaretLocatorTarget, "[InlineSearch] Element bounds: x={}", rect_text(rect));
  if (!fits(rect, limits)) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] Path D element too large ({}x{}), falling back",
               rect.width, rect.height);
    return std::nullopt;
  }
  log::debug(kCaretLocatorTarget, "[InlineSearch] Path D success (AXPosition+AXSize): x={}", rect_text(rect));
  return rect;
}

class NoCaretLocator final : public CaretLocator {
 public:
  // Nothing is read from other programs, so there is nothing to permit.
  bool trusted() override { return true; }
  std::expected<std::unique_ptr<FocusedText>, AxError> focused_element() override {
    return std::unexpected(kAxNoValue);
  }
};

}  // namespace

std::string_view ax_error_name(AxError code) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "Failure",         "IllegalArgument",         "InvalidUIElement",
      "InvalidUIElementObserver", "CannotComplete",  "AttributeUnsupported",
      "ActionUnsupported", "NotificationUnsupported", "NotImplemented",
      "NotificationAlreadyRegistered", "NotificationNotRegistered", "APIDisabled",
      "NoValue",         "ParameterizedAttributeUnsupported", "NotEnoughPrecision"};
  if (code == 0) return "Success";
  const std::int64_t index = -25200 - static_cast<std::int64_t>(code);
  if (index < 0 || index >= static_cast<std::int64_t>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(index)];
}

bool is_reasonable_rect(const CaretRect& r) {
  return r.width > 0 && r.height > 0 && r.width <= kFarAway && r.height <= kFarAway && r.x >= -kFarAway &&
         r.x <= kFarAway && r.y >= -kFarAway && r.y <= kFarAway;
}

std::optional<CaretRect> locate_caret(CaretLocator& locator, std::optional<Point> pointer,
                                      const CaretLimits& limits) {
  if (!locator.trusted()) {
    log::warn(
        kCaretLocatorTarget,
        "[InlineSearch] Accessibility permission not granted. Skipping AX-based caret detection.");
    return std::nullopt;
  }
  auto element = locator.focused_element();
  if (!element || !*element) {
    log::debug(kCaretLocatorTarget, "[InlineSearch] AXFocusedUIElement failed: result={}",
               element ? 0 : element.error());
    return std::nullopt;
  }
  FocusedText& text = **element;
  if (auto found = by_selected_range(text)) return found;
  if (auto found = by_pointer(text, pointer)) return found;
  if (auto found = by_frame(text, limits)) return found;
  if (auto found = by_position_and_size(text, limits)) return found;
  log::debug(kCaretLocatorTarget, "[InlineSearch] All AX paths exhausted, falling back to mouse");
  return std::nullopt;
}

std::unique_ptr<CaretLocator> desktop_caret_locator() { return std::make_unique<NoCaretLocator>(); }

}  // namespace tavrel_lib::windows::inline_search
