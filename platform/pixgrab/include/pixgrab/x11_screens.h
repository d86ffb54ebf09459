#pragma once

// The screens of an X11 display: RandR's monitors, their images through
// shared memory (MIT-SHM) or XGetImage, window images (through Composite
// when a compositor runs), the pointer. Safe from any thread; it holds two
// connections of its own to the display, each used under its own lock.

#include <chrono>
#include <memory>
#include <string>

#include "pixgrab/screens.h"

namespace pixgrab {

class X11Screens : public Screens {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    // How long a whole-monitor capture waits for the shared-memory image
    // before it asks for the pixels again the slow way.
    std::chrono::milliseconds shm_wait{150};
    unsigned conversion_threads = 0;  // beside the caller; 0: cores minus one
  };

  // The error's text when the display cannot be opened.
  static std::expected<std::unique_ptr<X11Screens>, std::string> open(Options options);
  ~X11Screens() override;
  X11Screens(const X11Screens&) = delete;
  X11Screens& operator=(const X11Screens&) = delete;

  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<Image, std::string> capture_monitor(std::uint32_t id) override;
  std::expected<Image, std::string> capture_region(std::uint32_t monitor_id, std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width, std::uint32_t height) override;
  std::expected<Image, std::string> capture_window(std::uint64_t window_id) override;
  // Read straight off the root window: one request, no monitor looked up.
  std::expected<Image, std::string> capture_pixel(std::int32_t x, std::int32_t y) override;
  std::expected<Point, std::string> pointer() override;
  // Through XFixes; an error when the server has no XFixes.
  std::expected<CursorImage, std::string> cursor_image() override;
  void set_content_protected(std::uint64_t window_id, bool on) override;

  // One path of a whole-monitor capture alone, without the other as its
  // fall-back (for measuring them); MIT-SHM fails when the display does
  // not offer it.
  enum class Path { SharedMemory, GetImage };
  std::expected<Image, std::string> capture_monitor_by(std::uint32_t id, Path path);

 private:
  struct State;
  explicit X11Screens(std::unique_ptr<State> state);
  const std::unique_ptr<State> state_;
};

}  // namespace pixgrab
