#include "tavrel_lib/voice/silence.h"

namespace tavrel_lib::voice {
namespace {

// An instant before the one it is measured from counts as no time at all.
std::chrono::nanoseconds elapsed_since(SilenceAutoStop::Clock::time_point now,
                                       SilenceAutoStop::Clock::time_point from) {
  return now > from ? now - from : std::chrono::nanoseconds::zero();
}

}  // namespace

std::optional<AutoStopReason> SilenceAutoStop::on_level(Clock::time_point now, float level) {
  if (fired_) return std::nullopt;
  if (level >= kLoudLevel) {
    ++loud_streak_;
    if (loud_streak_ >= kLoudBlocks) {
      heard_voice_ = true;
      last_voice_at_ = now;
    }
  } else {
    loud_streak_ = 0;
  }
  if (!heard_voice_) {
    if (elapsed_since(now, started_at_) >= kNoSpeechAfter) {
      fired_ = true;
      return AutoStopReason::NoSpeech;
    }
    return std::nullopt;
  }
  if (elapsed_since(now, *last_voice_at_) >= silence_timeout_) {
    fired_ = true;
    return AutoStopReason::SilenceAfterSpeech;
  }
  return std::nullopt;
}

}  // namespace tavrel_lib::voice
