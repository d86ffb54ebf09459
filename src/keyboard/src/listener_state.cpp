#include "tavrel_lib/keyboard/listener_state.h"

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::listener {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tavrel_lib::keyboard::listener";

}  // namespace

std::string ListenerState::get_buffer() const {
  std::lock_guard lock(detector_mutex_);
  return std::string(detector_.buffer());
}

void ListenerState::clear_buffer() {
  std::lock_guard lock(detector_mutex_);
  detector_.clear();
}

std::string ListenerState::process_key_event(const tvl_trigger::detector::DetectorEvent& event) {
  std::lock_guard lock(detector_mutex_);
  return std::string(detector_.process_event(event));
}

void ListenerState::set_detector_paused(bool paused) {
  detector_paused_.store(paused);
  log::debug(kTarget, "[Listener] Detector paused: {}", paused);
}

}  // namespace tavrel_lib::keyboard::listener
