#pragma once

// The sound output port: plays a buffer of PCM samples on the desktop's
// sound server, and says why when it could not (no server answered, or the
// server took the stream and then failed).
//
// An `AudioOutput` is safe from any thread; each `play` is one stream of its
// own, opened for the sound and closed after it, so nothing is held between
// sounds.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace audio {

// The shape of the samples handed to `play`: signed 16-bit in the machine's
// byte order, `channels` interleaved, `rate` frames a second.
struct PcmFormat {
  unsigned rate = 44100;
  std::uint8_t channels = 1;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

struct AudioError {
  enum class Kind : std::uint8_t {
    NoServer,  // no output could be opened: nothing to play on
    Failed,    // the output opened but playing failed
  };
  Kind kind = Kind::Failed;
  std::string message;
  // The message as the log shows it.
  std::string text() const { return message; }
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Plays `samples` (whole frames of `format`) and returns once they have
  // been played. `stream` names the sound where the server lists its
  // streams. Fails with `NoServer` when no output could be opened, with
  // `Failed` when playing stopped part way; the samples stay the caller's.
  virtual std::expected<void, AudioError> play(std::string_view stream, std::span<const std::int16_t> samples,
                                               const PcmFormat& format) = 0;
  // The same, cut short once `stop` is asked for: what is queued on the
  // server is dropped and the call returns within about 100 ms. A stopped
  // sound is no failure.
  virtual std::expected<void, AudioError> play_until(std::string_view stream, std::span<const std::int16_t> samples,
                                                     const PcmFormat& format, std::stop_token stop) = 0;
};

enum class Backend { Headless, Pulse };

struct AudioOptions {
  Backend backend = Backend::Pulse;
  // How the program is named to the sound server.
  std::string application = "Tavrel";
};

// Builds the output of the chosen back end and logs the choice. Never
// fails: a PulseAudio output without a server fails in `play` instead.
std::unique_ptr<AudioOutput> create_audio_output(const AudioOptions& options);

}  // namespace audio
