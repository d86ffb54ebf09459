#include "tavrel_lib/voice/voice_input.h"

#include <stdexcept>
#include <utility>

namespace tavrel_lib::voice {

namespace {
keyboard::Engine& require(const std::shared_ptr<keyboard::Engine>& engine) {
  if (!engine) throw std::invalid_argument("voice input needs an engine to listen to");
  return *engine;
}
}  // namespace

VoiceInput::VoiceInput(std::shared_ptr<keyboard::Engine> engine)
    : engine_(std::move(engine)), keys_(require(engine_).state(), require(engine_).pacer(), slot_) {
  slot_.keys = &keys_;
  engine_->set_key_interceptor(&keys_);
}

VoiceInput::~VoiceInput() { engine_->set_key_interceptor(nullptr); }

void VoiceInput::use_session(std::shared_ptr<VoiceSession> session) { slot_.set(std::move(session)); }

std::shared_ptr<VoiceSession> VoiceInput::session() const { return slot_.get(); }

void VoiceInput::Slot::set(std::shared_ptr<VoiceSession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::shared_ptr<VoiceSession> VoiceInput::Slot::get() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// Without a session the keys start nothing: the press is refused as though
// the microphone were busy.
bool VoiceInput::Slot::microphone_test_active() {
  const auto s = get();
  return !s || s->microphone_test_active();
}

void VoiceInput::Slot::emit_state(const VoiceStateUpdate& update) {
  if (const auto s = get()) s->emit_state(update);
}

void VoiceInput::Slot::show_window() {
  if (const auto s = get()) s->show_window();
}

void VoiceInput::Slot::hide_window() {
  if (const auto s = get()) s->hide_window();
}

void VoiceInput::Slot::save_foreground() {
  if (const auto s = get()) s->save_foreground();
}

void VoiceInput::Slot::run_session(std::uint64_t press_id) {
  if (const auto s = get()) {
    s->run_session(press_id);
  } else if (keys != nullptr) {
    // Taken out between the press and its start.
    keys->reset_voice_state();
  }
}

void VoiceInput::Slot::stop_local_engine() {
  if (const auto s = get()) s->stop_local_engine();
}

void VoiceInput::Slot::release_recorder(std::unique_ptr<Recorder> recorder) {
  if (const auto s = get()) s->release_recorder(std::move(recorder));
}

void VoiceInput::Slot::forget_retry_and_candidates() {
  if (const auto s = get()) s->forget_retry_and_candidates();
}

void VoiceInput::Slot::disarm_silence_stop() {
  if (const auto s = get()) s->disarm_silence_stop();
}

}  // namespace tavrel_lib::voice
