#pragma once

// Whether the program may capture the screen: true when the screens port
// can list the monitors. X11 asks no permission for it, so the answer only
// says whether the display can be read. The answer is kept for 5 seconds,
// since a settings page asks on every render. One for the program, over its
// screens port, made at start-up. Safe from any thread.

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pixgrab/screens.h"

namespace tavrel_lib::capture::scap_wrapper {

class ScreenCapturePermission {
 public:
  using Lister = std::function<std::expected<std::vector<pixgrab::Monitor>, std::string>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kCacheFor{5};

  explicit ScreenCapturePermission(Lister lister, Clock clock = std::chrono::steady_clock::now)
      : lister_(std::move(lister)), clock_(std::move(clock)) {}

  bool check();

 private:
  Lister lister_;
  Clock clock_;
  std::mutex mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> last_;
};

}  // namespace tavrel_lib::capture::scap_wrapper
