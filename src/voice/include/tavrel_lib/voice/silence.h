#pragma once

// Decides from the level of each block when a hands-free recording ends by
// itself: speech (three blocks in a row at 0.02 or more) followed by
// `silence_timeout` of quiet, or no speech at all within 10 seconds. Gives
// at most one reason in its life. A plain value; its owner locks it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tavrel_lib::voice {

enum class AutoStopReason : std::uint8_t { SilenceAfterSpeech, NoSpeech };

class SilenceAutoStop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr float kLoudLevel = 0.02F;
  static constexpr std::uint32_t kLoudBlocks = 3;
  static constexpr std::chrono::seconds kNoSpeechAfter{10};

  SilenceAutoStop(std::chrono::nanoseconds silence_timeout, Clock::time_point started_at)
      : silence_timeout_(silence_timeout), started_at_(started_at) {}

  // The block's level at `now`; the reason the recording should end, the
  // first time there is one. A level that is not a number counts as quiet.
  std::optional<AutoStopReason> on_level(Clock::time_point now, float level);

  bool heard_voice() const { return heard_voice_; }

 private:
  std::chrono::nanoseconds silence_timeout_;
  Clock::time_point started_at_;
  std::optional<Clock::time_point> last_voice_at_;
  std::uint32_t loud_streak_ = 0;
  bool heard_voice_ = false;
  bool fired_ = false;
};

}  // namespace tavrel_lib::voice
