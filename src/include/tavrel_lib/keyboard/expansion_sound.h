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
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tavrel_lib::keyboard::sound {

inline constexpr unsigned kSampleRate = 44100;

// The clip at `kSampleRate`, computed on first use. Safe from any thread.
std::span<const std::int16_t> expansion_clip();

struct SoundError {
  enum class Kind : std::uint8_t {
    NoServer,  // no output could be opened: nothing to play on
    Failed,    // the output opened but playing failed
  };
  Kind kind = Kind::Failed;
  std::string message;
  std::string text() const { return message; }
};

// Where sounds go. `play` blocks until the samples have been played.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual std::expected<void, SoundError> play(std::span<const std::int16_t> samples, unsigned rate) = 0;
};

// The default output of the PulseAudio server (as the environment and the
// user's PulseAudio settings name it), opened for each sound and closed
// after it.
std::unique_ptr<SoundOutput> pulse_output();

// Plays the clip on `output`, one request at a time, on a thread of its
// own that starts with the first request. Safe from any thread.
class SoundPlayer {
 public:
  explicit SoundPlayer(std::unique_ptr<SoundOutput> output);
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

  std::unique_ptr<SoundOutput> output_;
  std::atomic<std::uint32_t> pending_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint32_t waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrel_lib::keyboard::sound
