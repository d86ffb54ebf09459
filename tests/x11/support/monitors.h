#pragma once

// Two monitors of 960 by 1080 side by side on the test display's 1920 by
// 1080 screen, as a desktop with two displays reports them. Call before
// anything in the process connects to the display: programs see the
// monitors that were there when they connected.

#include <gtest/gtest.h>

#include <string>

#include "tvl_testing/xvfb_display.h"

namespace tvl_x11_test {

inline bool split_screen() {
  static const bool done = [] {
    std::string error;
    const bool ok = tvl_testing::XvfbDisplay::shared()->set_monitors(
        {{0, 0, 960, 1080}, {960, 0, 960, 1080}}, &error);
    if (!ok) ADD_FAILURE() << error;
    return ok;
  }();
  return done;
}

}  // namespace tvl_x11_test
