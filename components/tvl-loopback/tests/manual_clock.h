#pragma once

#include <chrono>
#include <mutex>

#include "tvl_loopback/loopback_server.h"

namespace tvl_loopback::testing {

// The server's clock, moved on by the test alone.
class ManualClock final : public ServerClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

}  // namespace tvl_loopback::testing
