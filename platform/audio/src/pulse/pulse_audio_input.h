#pragma once

#include <string>

#include "audio/audio_input.h"

namespace audio::pulse {

// The default source of the PulseAudio server (as the environment and the
// user's PulseAudio settings name it), through the asynchronous API on a
// threaded main loop of its own for each device: blocks arrive on that
// loop's thread in the source's own format.
class PulseAudioInput final : public AudioInput {
 public:
  explicit PulseAudioInput(std::string application) : application_(std::move(application)) {}
  std::unique_ptr<InputDevice> default_device() override;

 private:
  const std::string application_;
};

}  // namespace audio::pulse
