#include "border_follow.h"

#include <cstdlib>

namespace tvl_capture_encode::detail {
namespace {

// The eight neighbours clockwise from east, in a picture with y downwards.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

int direction_of(int dx, int dy) {
  for (int d = 0; d < 8; ++d) {
    if (kDx[d] == dx && kDy[d] == dy) return d;
  }
  return 0;
}

// The labels of the algorithm over the picture framed by a one-pixel
// border of background, so that no neighbour test leaves it.
class Labels {
 public:
  Labels(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height)
      : w_(static_cast<std::int64_t>(width) + 2), h_(static_cast<std::int64_t>(height) + 2),
        f_(static_cast<std::size_t>(w_ * h_), 0) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (pixels[std::size_t{y} * width + x] != 0) at(x + 1, y + 1) = 1;
      }
    }
  }
  std::int32_t& at(std::int64_t x, std::int64_t y) { return f_[static_cast<std::size_t>(y * w_ + x)]; }
  std::int64_t width() const { return w_; }
  std::int64_t height() const { return h_; }

 private:
  std::int64_t w_;
  std::int64_t h_;
  std::vector<std::int32_t> f_;
};

// Follows one border from (x, y), first looking clockwise from the
// neighbour in direction `from`; labels it with `nbd` and gives its points
// in the caller's coordinates.
std::vector<BorderPoint> follow(Labels& f, std::int64_t x, std::int64_t y, int from, std::int32_t nbd) {
  std::vector<BorderPoint> points;
  const auto point = [](std::int64_t px, std::int64_t py) {
    return BorderPoint{static_cast<std::int32_t>(px - 1), static_cast<std::int32_t>(py - 1)};
  };
  // 3.1: clockwise from `from` for the first non-zero neighbour.
  int found = -1;
  for (int k = 0; k < 8; ++k) {
    const int d = (from + k) % 8;
    if (f.at(x + kDx[d], y + kDy[d]) != 0) {
      found = d;
      break;
    }
  }
  if (found < 0) {
    f.at(x, y) = -nbd;
    points.push_back(point(x, y));
    return points;
  }
  const std::int64_t x1 = x + kDx[found];
  const std::int64_t y1 = y + kDy[found];
  std::int64_t x2 = x1;
  std::int64_t y2 = y1;
  std::int64_t x3 = x;
  std::int64_t y3 = y;
  while (true) {
    points.push_back(point(x3, y3));
    // 3.3: counter-clockwise around (x3, y3), starting after (x2, y2).
    const int back = direction_of(static_cast<int>(x2 - x3), static_cast<int>(y2 - y3));
    bool east_examined_zero = false;
    std::int64_t x4 = x3;
    std::int64_t y4 = y3;
    for (int k = 1; k <= 8; ++k) {
      const int d = (back - k + 16) % 8;
      const std::int64_t nx = x3 + kDx[d];
      const std::int64_t ny = y3 + kDy[d];
      if (f.at(nx, ny) != 0) {
        x4 = nx;
        y4 = ny;
        break;
      }
      if (d == 0) east_examined_zero = true;
    }
    // 3.4
    if (east_examined_zero) {
      f.at(x3, y3) = -nbd;
    } else if (f.at(x3, y3) == 1) {
      f.at(x3, y3) = nbd;
    }
    // 3.5
    if (x4 == x && y4 == y && x3 == x1 && y3 == y1) break;
    x2 = x3;
    y2 = y3;
    x3 = x4;
    y3 = y4;
  }
  return points;
}

}  // namespace

std::vector<std::vector<BorderPoint>> follow_borders(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                     std::uint32_t height) {
  std::vector<std::vector<BorderPoint>> borders;
  if (width == 0 || height == 0) return borders;
  Labels f(pixels, width, height);
  std::int32_t nbd = 1;
  for (std::int64_t y = 1; y + 1 < f.height(); ++y) {
    for (std::int64_t x = 1; x + 1 < f.width(); ++x) {
      const std::int32_t v = f.at(x, y);
      if (v == 0) continue;
      if (v == 1 && f.at(x - 1, y) == 0) {
        ++nbd;
        borders.push_back(follow(f, x, y, direction_of(-1, 0), nbd));  // outer border
      } else if (v >= 1 && f.at(x + 1, y) == 0) {
        ++nbd;
        borders.push_back(follow(f, x, y, direction_of(1, 0), nbd));  // hole border
      }
    }
  }
  return borders;
}

}  // namespace tvl_capture_encode::detail
