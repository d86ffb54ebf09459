#pragma once

// A test picture's rows, or its columns, as the aligners read them.

#include "lines.h"
#include "tvl_capture_encode/image.h"

namespace capture_test {

inline tvl_capture_encode::detail::Lines lines_of(const tvl_capture_encode::RgbaImage& image,
                                                  bool vertical = true) {
  return {tvl_capture_encode::detail::Plane::of(image.view()), vertical};
}

}  // namespace capture_test
