#pragma once

// Voice input beside an expansion engine: the push-to-talk keys over the
// engine's listener state and pacer, seeing the engine's keys before its
// listener does, and the voice session they drive. Until dictation is wired
// in, the session records what it would be asked.
//
// Made at start-up once the engine is; it keeps the engine alive and takes
// its keys back when it goes. Its operations are those of its parts.

#include <memory>

#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/voice/push_to_talk.h"

namespace tavrel_lib::voice {

class VoiceInput {
 public:
  explicit VoiceInput(std::shared_ptr<keyboard::Engine> engine);
  ~VoiceInput();
  VoiceInput(const VoiceInput&) = delete;
  VoiceInput& operator=(const VoiceInput&) = delete;

  voice::PushToTalk& push_to_talk() { return keys_; }
  voice::RecordingVoiceSession& session() { return session_; }

 private:
  const std::shared_ptr<keyboard::Engine> engine_;
  voice::RecordingVoiceSession session_;
  voice::PushToTalk keys_;
};

}  // namespace tavrel_lib::voice
