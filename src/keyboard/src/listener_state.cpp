#include "tavrel_lib/keyboard/listener_state.h"

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::listener {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kListenerStateTarget = "tavrel_lib::keyboard::listener";

}  // namespace

std::string ListenerState::get_buffer() const {
  std::lock_guard lock(detector_mutex_);
  return std::string(detector_.buffer());
}

void ListenerState::copy_buffer(std::string& into) const {
  std::lock_guard lock(detector_mutex_);
  into.assign(detector_.buffer());
}

void ListenerState::clear_buffer() {
  std::lock_guard lock(detector_mutex_);
  detector_.clear();
}

std::string ListenerState::process_key_event(const tvl_trigger::detector::DetectorEvent& event) {
  std::lock_guard lock(detector_mutex_);
  return std::string(detector_.process_event(event));
}

void ListenerState::key_typed(const tvl_trigger::detector::DetectorEvent& event, bool expansion_on,
                              std::string& into) {
  std::lock_guard lock(detector_mutex_);
  if (!expansion_on) {
    detector_.clear();
    into.clear();
    return;
  }
  into.assign(detector_.process_event(event));
}

bool ListenerState::follow_focus(std::uint64_t window) {
  std::lock_guard lock(detector_mutex_);
  if (window == 0 || window == focused_window_) return false;
  const bool first = focused_window_ == 0;
  focused_window_ = window;
  // The first window seen is where the buffer was typed.
  if (first) return false;
  detector_.clear();
  return true;
}

void ListenerState::set_detector_paused(bool paused) {
  detector_paused_.store(paused);
  log::debug(kListenerStateTarget, "[Listener] Detector paused: {}", paused);
}

}  // namespace tavrel_lib::keyboard::listener
