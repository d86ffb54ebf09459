#pragma once

// What the X11 tests share: the X headers, included after gtest (their None
// and Bool macros break it) and without Xlib's event-type macros (they
// would turn the hook's event kinds of the same names into numbers), and a
// wait for a condition.

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

#include <chrono>
#include <functional>
#include <thread>

namespace tvl_x11_test {

// Polls `done` until it holds; false when `timeout` passed first.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tvl_x11_test
