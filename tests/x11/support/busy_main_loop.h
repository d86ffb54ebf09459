#pragma once

// A main loop kept busy as a page that re-renders without pause keeps it:
// a task of 50 ms posted to it every 60 ms, for as long as this lives.
// The tasks work rather than sleep, as a page's layout and painting do.

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/app.h"

namespace tvl_x11_test {

class BusyMainLoop {
 public:
  static constexpr std::chrono::milliseconds kTask{50};
  static constexpr std::chrono::milliseconds kEvery{60};

  // `app` must outlive this.
  explicit BusyMainLoop(shell::App& app) {
    thread_ = std::thread([this, &app] {
      using Clock = std::chrono::steady_clock;
      auto due = Clock::now();
      while (!stop_) {
        app.run_on_main_thread([] {
          const auto until = Clock::now() + kTask;
          while (Clock::now() < until) {
          }
        });
        due += kEvery;
        std::this_thread::sleep_until(due);
      }
    });
  }
  ~BusyMainLoop() {
    stop_ = true;
    thread_.join();
  }
  BusyMainLoop(const BusyMainLoop&) = delete;
  BusyMainLoop& operator=(const BusyMainLoop&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tvl_x11_test
