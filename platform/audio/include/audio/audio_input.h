#pragma once

// The sound input port: the default capture device of the desktop's sound
// server, its own format, and a stream of its blocks handed to a callback
// on the server's thread.
//
// An `AudioInput` is safe from any thread. A device and the streams it
// builds belong to the one thread that asked for them; their callbacks
// run on the sound library's thread, never after the stream is released.
// The input must outlive every device and stream it made.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audio/audio.h"

namespace audio {

// The sample types a device can deliver. Only some are taken by the
// program; the names are those its error texts use.
enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view to_string(SampleFormat format);  // "I8", "I16", … "F64"
std::size_t sample_size(SampleFormat format);     // bytes

// What a device delivers by default: interleaved `channels`, `rate` frames
// a second, each sample of `format` in the machine's byte order.
struct InputConfig {
  unsigned channels = 1;
  std::uint32_t rate = 48000;
  SampleFormat format = SampleFormat::F32;
  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

// One block: whole samples of the stream's format. Runs on the library's
// thread and must not wait for long.
using InputDataCallback = std::function<void(std::span<const std::byte> samples)>;
// The stream failed (the device went away, the server died); it stays
// built until its owner releases it. On the library's thread.
using InputErrorCallback = std::function<void(std::string_view message)>;

class InputStream {
 public:
  // Releases the stream: once it returns no callback runs any more.
  virtual ~InputStream() = default;
  // Starts and pauses the delivery of blocks; the library's error text on
  // failure.
  virtual std::expected<void, std::string> play() = 0;
  virtual std::expected<void, std::string> pause() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The format the device delivers unless asked otherwise; the library's
  // error text when it cannot say.
  virtual std::expected<InputConfig, std::string> default_config() = 0;
  // A paused stream of `config`, or the library's error text.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const InputConfig& config,
                                                                               InputDataCallback on_data,
                                                                               InputErrorCallback on_error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The default capture device, or nothing when there is none (no sound
  // server answers, or it has no source).
  virtual std::unique_ptr<InputDevice> default_device() = 0;
};

// Builds the input of the chosen back end and logs the choice. Never
// fails: without a server the PulseAudio input has no device.
std::unique_ptr<AudioInput> create_audio_input(const AudioOptions& options);

}  // namespace audio
