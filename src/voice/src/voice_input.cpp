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
    : engine_(std::move(engine)), keys_(require(engine_).state(), require(engine_).pacer(), session_) {
  engine_->set_key_interceptor(&keys_);
}

VoiceInput::~VoiceInput() { engine_->set_key_interceptor(nullptr); }

}  // namespace tavrel_lib::voice
