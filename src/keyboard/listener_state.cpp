#include "tavrel_lib/keyboard/listener_state.h"

#include <chrono>
#include <thread>

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::listener {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kTarget = "tavrel_lib::keyboard::listener";
constexpr auto kUnpauseDelay = std::chrono::milliseconds(238);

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

ListenerState& state() {
  static ListenerState instance;
  return instance;
}

std::string get_buffer() { return state().get_buffer(); }
void clear_buffer() { state().clear_buffer(); }
void set_detector_paused(bool paused) { state().set_detector_paused(paused); }
void set_emit_suppressed(bool suppressed) { state().set_emit_suppressed(suppressed); }

void deferred_detector_unpause() {
  std::this_thread::sleep_for(kUnpauseDelay);
  state().set_detector_paused(false);
  log::debug("tavrel_lib::keyboard::executor", "[Executor] Detector unpaused (guard)");
}

}  // namespace tavrel_lib::keyboard::listener
