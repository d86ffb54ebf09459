#pragma once

// Whole-screen rectangles through MIT-SHM on a connection and a thread of
// its own, so that the caller can stop waiting for a server that is slow to
// answer: a late image is dropped when it comes, the caller having taken the
// pixels another way meanwhile.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pixgrab/pixels.h"

namespace pixgrab::x11 {

// The error of a grab whose segment the X server would not attach (a
// display forwarded from another machine, or another IPC namespace): every
// later grab fails the same way.
inline constexpr std::string_view kShmAttachFailed = "cannot attach a shared-memory segment to the X server";

class ShmGrabber {
 public:
  // None when the display offers no MIT-SHM (or cannot be opened again).
  static std::unique_ptr<ShmGrabber> open(const std::string& display, ConversionPool* pool);
  ~ShmGrabber();
  ShmGrabber(const ShmGrabber&) = delete;
  ShmGrabber& operator=(const ShmGrabber&) = delete;

  struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  // The RGBA of the root window's rectangle, or the failure's text. None
  // when no answer came within `wait`, or an earlier late request still
  // holds the grabber.
  std::optional<std::expected<Image, std::string>> grab(Rect rect, std::chrono::milliseconds wait);

 private:
  struct State;
  explicit ShmGrabber(std::unique_ptr<State> state);
  const std::unique_ptr<State> state_;
};

}  // namespace pixgrab::x11
