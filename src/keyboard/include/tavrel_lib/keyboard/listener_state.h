#pragma once

// The keyboard listener's shared state: the abbreviation buffer (the text
// typed most recently, at most 256 bytes) and the flags through which the
// executor and voice dictation keep the program's own output out of it.
//
// Safe from any thread: the buffer is behind its own lock, held only while
// one event is applied or the buffer is copied or cleared; each flag is one
// atomic word. The buffer may hold a password: never log it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "tvl_trigger/detector.h"

namespace tavrel_lib::keyboard::listener {

class ListenerState {
 public:
  explicit ListenerState(
      std::size_t max_length = tvl_trigger::detector::AbbreviationDetector::kDefaultMaxLength)
      : detector_(max_length) {}
  ListenerState(const ListenerState&) = delete;
  ListenerState& operator=(const ListenerState&) = delete;

  // A copy of the buffer.
  std::string get_buffer() const;
  // The same into `into`, whose storage is kept from call to call.
  void copy_buffer(std::string& into) const;
  void clear_buffer();
  // Applies one key press to the buffer and returns a copy of the result.
  std::string process_key_event(const tvl_trigger::detector::DetectorEvent& event);
  // A key press with text expansion switched on or off: on, as
  // `process_key_event`; off, the buffer is emptied instead, so that nothing
  // typed while expansion was off is taken for an abbreviation once it is
  // back on (the person typed it as text). Copies the buffer after it into
  // `into`, whose storage is kept from key to key.
  void key_typed(const tvl_trigger::detector::DetectorEvent& event, bool expansion_on, std::string& into);
  // The window that has the keyboard focus now (0: unknown). When it is
  // another one than at the last call, the buffer is emptied first: what
  // was typed into one window does not stand before the caret of another.
  // True when it emptied the buffer.
  bool follow_focus(std::uint64_t window);

  // While paused, key presses leave the buffer alone. Logs the new value at
  // Debug ("[Listener] Detector paused: true").
  void set_detector_paused(bool paused);
  bool detector_paused() const { return detector_paused_.load(); }

  // Another program's window that asks the user a question the program
  // waits on (a terminal, about a paste), 0 for none: the keys that answer
  // it are not text, and leave the buffer alone while it, or no window we
  // can tell, has the focus. Keys typed elsewhere meanwhile are the user's
  // text as ever.
  void set_question_window(std::uint64_t window) { question_window_.store(window); }
  // Whether a key typed while `focused` has the focus (0: unknown) answers
  // that question.
  bool answers_question(std::uint64_t focused) const {
    const std::uint64_t question = question_window_.load();
    return question != 0 && (focused == 0 || focused == question);
  }

  // While suppressed, the buffer is not sent to the main window.
  void set_emit_suppressed(bool suppressed) { emit_suppressed_.store(suppressed); }
  bool emit_suppressed() const { return emit_suppressed_.load(); }

  // A Shift key is down; Alt, AltGr, Control or Meta is down.
  bool shift_held() const { return shift_held_.load(); }
  void set_shift_held(bool held) { shift_held_.store(held); }
  bool modifier_active() const { return modifier_active_.load(); }
  void set_modifier_active(bool active) { modifier_active_.store(active); }

 private:
  mutable std::mutex detector_mutex_;
  tvl_trigger::detector::AbbreviationDetector detector_;
  std::atomic<bool> detector_paused_{false};
  std::atomic<bool> emit_suppressed_{false};
  std::atomic<bool> shift_held_{false};
  std::atomic<bool> modifier_active_{false};
  std::atomic<std::uint64_t> question_window_{0};
  std::uint64_t focused_window_ = 0;  // under `detector_mutex_`
};

}  // namespace tavrel_lib::keyboard::listener
