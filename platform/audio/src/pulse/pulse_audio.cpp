#include "pulse/pulse_audio.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>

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

std::expected<void, AudioError> PulseAudio::play_until(std::string_view stream, std::span<const std::int16_t> samples,
                                                       const PcmFormat& format, std::stop_token stop) {
  const pa_sample_spec spec{.format = PA_SAMPLE_S16NE, .rate = format.rate, .channels = format.channels};
  const std::size_t frame = std::max<std::size_t>(1, format.channels);
  // 50 ms a write, and the server asked to hold little more than that
  // ahead, so that a stop is heard at once.
  const std::size_t piece = std::max<std::size_t>(frame, format.rate / 20 * frame);
  const auto piece_bytes = static_cast<std::uint32_t>(piece * sizeof(std::int16_t));
  const pa_buffer_attr attr{.maxlength = static_cast<std::uint32_t>(-1),
                            .tlength = piece_bytes * 2,
                            .prebuf = static_cast<std::uint32_t>(-1),
                            .minreq = static_cast<std::uint32_t>(-1),
                            .fragsize = static_cast<std::uint32_t>(-1)};
  const std::string stream_name(stream);
  int error = 0;
  std::unique_ptr<pa_simple, SimpleDeleter> output(pa_simple_new(nullptr, application_.c_str(), PA_STREAM_PLAYBACK,
                                                                 nullptr, stream_name.c_str(), &spec, nullptr,
                                                                 &attr, &error));
  if (!output) {
    return std::unexpected(AudioError{AudioError::Kind::NoServer,
                                      std::string("Failed to create output stream: ") + pa_strerror(error)});
  }
  const auto failed = [&error] {
    return std::unexpected(
        AudioError{AudioError::Kind::Failed, std::string("Failed to play audio: ") + pa_strerror(error)});
  };
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    if (stop.stop_requested()) {
      pa_simple_flush(output.get(), &error);
      return {};
    }
    const auto part = samples.subspan(at, std::min(piece, samples.size() - at));
    if (pa_simple_write(output.get(), part.data(), part.size_bytes(), &error) < 0) return failed();
  }
  // The last piece or two play out: at most about 100 ms.
  if (pa_simple_drain(output.get(), &error) < 0) return failed();
  return {};
}

}  // namespace audio::pulse
