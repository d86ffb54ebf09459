#pragma once

// In-memory screens: tests set the monitors, their pixels and the pointer.

#include <memory>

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

  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<Image, std::string> capture_monitor(std::uint32_t id) override;
  std::expected<Point, std::string> pointer() override;

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace pixgrab
