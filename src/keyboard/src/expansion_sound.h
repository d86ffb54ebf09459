#pragma once

// The short sound that confirms an expansion. A request returns at once:
// the sound plays on the player's own thread, and requests that overlap
// play one after the other, never mixed. A sound that cannot be played
// (no sound server answers, say) costs one error line; the expansion never
// notices.
//
// The clip is the program's own: a two-note chime computed in code (16-bit
// mono PCM), so a sound costs no file access.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "audio/audio.h"

namespace tavrel_lib::keyboard::sound {

inline constexpr unsigned kSampleRate = 44100;

// The clip at `kSampleRate`, computed on first use. Safe from any thread.
std::span<const std::int16_t> expansion_clip();

// Plays the clip on `output`, one request at a time, on a thread of its
// own that starts with the first request. Safe from any thread.
class SoundPlayer {
 public:
  explicit SoundPlayer(std::shared_ptr<audio::AudioOutput> output);
  // Shuts down.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Asks for one sound; returns without waiting. After `shutdown` the
  // request is dropped.
  void play_expansion_sound();
  // Sounds requested and not yet finished (played, skipped or failed).
  std::uint32_t pending_sounds() const { return pending_.load(); }
  // Lets the sound in progress end, drops the ones still waiting and ends
  // the thread.
  void shutdown();

 private:
  void loop();

  std::shared_ptr<audio::AudioOutput> output_;
  std::atomic<std::uint32_t> pending_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint32_t waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrel_lib::keyboard::sound
