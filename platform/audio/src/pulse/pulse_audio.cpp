#include "pulse/pulse_audio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace audio::pulse {
namespace {

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

}  // namespace

std::expected<void, AudioError> PulseAudio::play(std::string_view stream, std::span<const std::int16_t> samples,
                                                 const PcmFormat& format) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16NE, .rate = format.rate, .channels = format.channels};
  const std::string stream_name(stream);
  int error = 0;
  std::unique_ptr<pa_simple, SimpleDeleter> output(pa_simple_new(nullptr, application_.c_str(), PA_STREAM_PLAYBACK,
                                                                 nullptr, stream_name.c_str(), &spec, nullptr,
                                                                 nullptr, &error));
  if (!output) {
    return std::unexpected(AudioError{AudioError::Kind::NoServer,
                                      std::string("Failed to create output stream: ") + pa_strerror(error)});
  }
  if (pa_simple_write(output.get(), samples.data(), samples.size_bytes(), &error) < 0 ||
      pa_simple_drain(output.get(), &error) < 0) {
    return std::unexpected(
        AudioError{AudioError::Kind::Failed, std::string("Failed to play audio: ") + pa_strerror(error)});
  }
  return {};
}

}  // namespace audio::pulse
