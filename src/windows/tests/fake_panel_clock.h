#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "tavrel_lib/windows/panel_clock.h"

namespace tavrel_lib::windows::testing_support {

// A clock that moves only when told, running the steps that fall due.
class FakeClock {
 public:
  windows::PanelClock clock() {
    return {.now = [this] { return now_; },
            .after = [this](std::chrono::milliseconds delay, std::function<void()> step) {
              steps_.emplace(now_ + delay, std::move(step));
            }};
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!steps_.empty() && steps_.begin()->first <= until) {
      auto node = steps_.extract(steps_.begin());
      now_ = node.key();
      node.mapped()();
    }
    now_ = until;
  }

 private:
  windows::PanelClock::TimePoint now_{std::chrono::hours(1)};
  std::multimap<windows::PanelClock::TimePoint, std::function<void()>> steps_;
};

}  // namespace tavrel_lib::windows::testing_support
