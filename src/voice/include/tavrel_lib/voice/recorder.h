#pragma once

// The microphone recorder: captures the default input device into its
// owner's buffer, 16 kHz mono, until it is dropped. A thread of its own
// owns the device's stream from its opening to its release; a watchdog
// reports a device that stops delivering; failures after the start reach
// the owner through `try_receive_error`. Starting waits at most 8 seconds
// for the device (then only for the recorder's thread to end, which it
// does within 50 ms once told to, unless the sound library itself is
// stuck); dropping waits at most 2 seconds.
//
// One owner at a time; it may move the recorder between threads. The
// audio input must outlive every recorder started on it, and any thread a
// timed-out drop left behind.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/audio_input.h"
#include "tavrel_lib/voice/capture.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/push_to_talk.h"
#include "tvl_models/voice_payloads.h"

namespace tavrel_lib::voice {

struct RecorderError {
  enum class Kind : std::uint8_t { NoInputDevice, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string message;  // the library's text; empty for NoInputDevice

  static RecorderError no_input_device() { return {Kind::NoInputDevice, {}}; }
  static RecorderError other(std::string message) { return {Kind::Other, std::move(message)}; }

  // "no input device", "microphone permission denied: " and the text, or
  // the text itself.
  std::string text() const;
  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

namespace recorder {

// Whether an ASCII-lowercased error text names a missing device ("no
// default input device", "device not found", "unplugged", …).
bool is_no_device_message(std::string_view lowered);
// A library's error text as the recorder reports it: a missing device
// first, then a refusal ("denied", "permission", "authoriz", "not
// trusted"), else the text as it came.
RecorderError classify_device_error(std::string_view text);

}  // namespace recorder

class MicrophoneRecorder final : public Recorder {
 public:
  // Opens the default input device of `input` in its own format and starts
  // recording into `buffer`, calling `on_level` with each block's level on
  // the library's thread. Blocks until the device answers (at most 8 s).
  static std::expected<std::unique_ptr<MicrophoneRecorder>, RecorderError> start(
      audio::AudioInput& input, std::shared_ptr<SharedPcmBuffer> buffer, std::shared_ptr<const LevelCallback> on_level);

  // Stops the recording; waits at most 2 s for its thread.
  ~MicrophoneRecorder() override;
  MicrophoneRecorder(const MicrophoneRecorder&) = delete;
  MicrophoneRecorder& operator=(const MicrophoneRecorder&) = delete;

  // The next failure since the start (a stream error, the watchdog's
  // report), or nothing; never blocks. The recording goes on after one
  // until the owner drops the recorder.
  std::optional<RecorderError> try_receive_error();
  std::optional<std::string> take_failure() override;

  struct Shared;

 private:
  MicrophoneRecorder(std::shared_ptr<Shared> shared, std::thread thread);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Linux has no per-application microphone permission: a capture source
// that exists is granted, none is "noDevice". The first answer is logged.
class MicrophoneAccess {
 public:
  explicit MicrophoneAccess(audio::AudioInput& input) : input_(input) {}
  tvl_models::MicrophonePermission permission();

 private:
  audio::AudioInput& input_;
  std::once_flag logged_;
};

}  // namespace tavrel_lib::voice
