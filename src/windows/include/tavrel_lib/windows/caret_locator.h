#pragma once

// Where the text caret of the application in front is, asked through the
// desktop's accessibility service. Four ways are tried in order, each
// answer checked before it is believed: the bounds of the selected range
// (or of the characters around the caret), the bounds of the text under
// the pointer, the focused element's frame, and its position and size.
//
// The service sits behind `CaretLocator`; `locate_caret` holds the order
// and the checks and is a plain function of what the locator answers.
// This desktop's accessibility service does not report the caret, so its
// locator (`desktop_caret_locator`) answers nothing and inline search opens
// at the pointer; a locator that can answer plugs in without touching the
// placement. Safe from any thread the locator is.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/windows/placement.h"

namespace tavrel_lib::windows::inline_search {

// Points, in the space of all displays (origin top left, y downwards).
using CaretRect = windows::Rect;
using Point = windows::Position;

struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// An accessibility error code, as the service reports it.
using AxError = std::int32_t;
inline constexpr AxError kAxNoValue = -25212;

// The name of an accessibility error code ("NoValue" for -25212,
// "Unknown" for a code the service does not define).
std::string_view ax_error_name(AxError code);

// The text element that has the keyboard in the application in front.
class FocusedText {
 public:
  virtual ~FocusedText() = default;
  virtual std::expected<TextRange, AxError> selected_text_range() = 0;
  virtual std::expected<CaretRect, AxError> bounds_for_range(TextRange range) = 0;
  virtual std::expected<TextRange, AxError> range_for_position(Point point) = 0;
  virtual std::expected<CaretRect, AxError> frame() = 0;
  virtual std::expected<Point, AxError> position() = 0;
  virtual std::expected<Point, AxError> size() = 0;  // width in x, height in y
};

class CaretLocator {
 public:
  virtual ~CaretLocator() = default;
  // Whether this program may read other applications' text elements.
  virtual bool trusted() = 0;
  virtual std::expected<std::unique_ptr<FocusedText>, AxError> focused_element() = 0;
};

// The largest element frame believed to be a text field (the inline-search
// caret settings).
struct CaretLimits {
  double max_width = 1200;
  double max_height = 400;
};

// A caret or selection rectangle that can be on a display: a positive size
// up to 10,000 points, and a corner within 10,000 points of the origin.
bool is_reasonable_rect(const CaretRect& rect);

// The caret's rectangle through the four ways in order (every step logged
// at Debug; a locator that is not trusted logs one Warn line and is asked
// nothing more), or none. `pointer` is where the pointer is, when known.
std::optional<CaretRect> locate_caret(CaretLocator& locator, std::optional<Point> pointer,
                                      const CaretLimits& limits);

// This desktop's locator: it reports no focused text element.
std::unique_ptr<CaretLocator> desktop_caret_locator();

}  // namespace tavrel_lib::windows::inline_search
