#pragma once

// Voice input beside an expansion engine: the push-to-talk keys over the
// engine's listener state and pacer, seeing the engine's keys before its
// listener does, and the voice session they drive, which the voice service
// puts in at its start and takes out at its stop. Without a session the
// keys are inert: a press starts nothing.
//
// Made at start-up once the engine is; it keeps the engine alive and takes
// its keys back when it goes. Its operations are those of its parts; the
// session may be changed from any thread, and a call that reached one
// keeps it alive until it returns.

#include <memory>
#include <mutex>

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
  keyboard::Engine& engine() { return *engine_; }
  // The session the keys drive from now on; nothing takes it out.
  void use_session(std::shared_ptr<VoiceSession> session);
  std::shared_ptr<VoiceSession> session() const;

 private:
  // Hands each call to the session put in, or answers as "no session".
  class Slot final : public VoiceSession {
   public:
    bool microphone_test_active() override;
    void emit_state(const VoiceStateUpdate& update) override;
    void show_window() override;
    void hide_window() override;
    void save_foreground() override;
    void run_session(std::uint64_t press_id) override;
    void stop_local_engine() override;
    void release_recorder(std::unique_ptr<Recorder> recorder) override;
    void forget_retry_and_candidates() override;
    void disarm_silence_stop() override;

    void set(std::shared_ptr<VoiceSession> session);
    std::shared_ptr<VoiceSession> get() const;
    PushToTalk* keys = nullptr;

   private:
    mutable std::mutex mutex_;
    std::shared_ptr<VoiceSession> session_;
  };

  const std::shared_ptr<keyboard::Engine> engine_;
  Slot slot_;
  voice::PushToTalk keys_;
};

}  // namespace tavrel_lib::voice
