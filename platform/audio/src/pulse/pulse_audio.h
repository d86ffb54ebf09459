#pragma once

#include <string>

#include "audio/audio.h"

namespace audio::pulse {

// The default output of the PulseAudio server (as the environment and the
// user's PulseAudio settings name it), through the simple API: a blocking
// stream per sound, which suits short sounds played on a thread of their
// own.
class PulseAudio final : public AudioOutput {
 public:
  explicit PulseAudio(std::string application) : application_(std::move(application)) {}
  std::expected<void, AudioError> play(std::string_view stream, std::span<const std::int16_t> samples,
                                       const PcmFormat& format) override;
  std::expected<void, AudioError> play_until(std::string_view stream, std::span<const std::int16_t> samples,
                                             const PcmFormat& format, std::stop_token stop) override;

 private:
  const std::string application_;
};

}  // namespace audio::pulse
