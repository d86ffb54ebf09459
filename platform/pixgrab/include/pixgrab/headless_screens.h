#pragma once

// In-memory screens: tests set the monitors, their pixels and the pointer.

#include <memory>
#include <optional>
#include <string>

#include "pixgrab/screens.h"

namespace pixgrab {

class HeadlessScreens : public Screens {
 public:
  // One 1920x1080 primary monitor of black pixels, pointer at its centre.
  HeadlessScreens();
  ~HeadlessScreens() override;
  HeadlessScreens(const HeadlessScreens&) = delete;
  HeadlessScreens& operator=(const HeadlessScreens&) = delete;

  void set_monitors(std::vector<Monitor> monitors);
  // Fills a pixel of a monitor; outside the monitor it is ignored.
  void set_pixel(std::uint32_t monitor, std::uint32_t x, std::uint32_t y, std::uint32_t rgba);
  void set_pointer(Point p);
  // The image capture_window answers for `window_id` from now on; a window
  // never set is not found.
  void set_window_image(std::uint64_t window_id, Image image);
  void remove_window(std::uint64_t window_id);
  // Every later call of the port fails with `error` (a display that cannot
  // be read); none: they answer again.
  void set_failure(std::optional<std::string> error);

  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<Image, std::string> capture_monitor(std::uint32_t id) override;
  std::expected<Image, std::string> capture_region(std::uint32_t monitor_id, std::uint32_t x, std::uint32_t y,
                                                   std::uint32_t width, std::uint32_t height) override;
  std::expected<Image, std::string> capture_window(std::uint64_t window_id) override;
  std::expected<Point, std::string> pointer() override;
  void set_content_protected(std::uint64_t window_id, bool on) override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace pixgrab
