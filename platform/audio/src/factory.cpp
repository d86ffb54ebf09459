#include "audio/headless_audio.h"
#include "orvane_utils/log.h"
#include "pulse/pulse_audio.h"

namespace audio {

std::unique_ptr<AudioOutput> create_audio_output(const AudioOptions& options) {
  constexpr std::string_view kTarget = "audio";
  if (options.backend == Backend::Pulse) {
    orvane_utils::log::info(kTarget, "[Audio] using the PulseAudio server");
    return std::make_unique<pulse::PulseAudio>(options.application);
  }
  orvane_utils::log::info(kTarget, "[Audio] using the in-memory output");
  return std::make_unique<HeadlessAudio>();
}

}  // namespace audio
