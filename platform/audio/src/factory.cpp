#include "audio/headless_audio.h"
#include "audio/headless_audio_input.h"
#include "orvane_utils/log.h"
#include "pulse/pulse_audio.h"
#include "pulse/pulse_audio_input.h"

namespace audio {
namespace {

constexpr std::string_view kTarget = "audio";

}  // namespace

std::unique_ptr<AudioOutput> create_audio_output(const AudioOptions& options) {
  if (options.backend == Backend::Pulse) {
    orvane_utils::log::info(kTarget, "[Audio] using the PulseAudio server");
    return std::make_unique<pulse::PulseAudio>(options.application);
  }
  orvane_utils::log::info(kTarget, "[Audio] using the in-memory output");
  return std::make_unique<HeadlessAudio>();
}

std::unique_ptr<AudioInput> create_audio_input(const AudioOptions& options) {
  if (options.backend == Backend::Pulse) {
    orvane_utils::log::info(kTarget, "[Audio] recording from the PulseAudio server");
    return std::make_unique<pulse::PulseAudioInput>(options.application);
  }
  orvane_utils::log::info(kTarget, "[Audio] recording from the scripted input");
  return std::make_unique<HeadlessAudioInput>();
}

}  // namespace audio
