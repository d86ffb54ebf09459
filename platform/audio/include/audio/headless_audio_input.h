#pragma once

// The scripted sound input for tests and machines without sound: a device
// of the format a test sets (or none), errors where the test asks for
// them, and blocks the test hands over as the sound library would, on the
// test's own thread.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_input.h"

namespace audio {

class HeadlessAudioInput final : public AudioInput {
 public:
  struct Script {
    std::optional<InputConfig> device;  // nothing: no capture device
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    std::optional<std::string> pause_error;
    // How long asking for the device takes, as a library stuck in a call.
    std::chrono::milliseconds device_delay{0};
    // How long releasing a stream takes.
    std::chrono::milliseconds release_delay{0};
  };

  HeadlessAudioInput();
  ~HeadlessAudioInput() override;
  HeadlessAudioInput(const HeadlessAudioInput&) = delete;
  HeadlessAudioInput& operator=(const HeadlessAudioInput&) = delete;

  // Applies to the devices and streams asked for from now on.
  void set_script(Script script);

  std::unique_ptr<InputDevice> default_device() override;

  // Hands `samples` to the playing stream as one block; false when none
  // plays. The bytes are the stream's format as it was built.
  bool deliver(std::span<const std::byte> samples);
  template <class T>
  bool deliver_samples(std::span<const T> samples) {
    return deliver(std::as_bytes(samples));
  }
  // Reports `message` on the stream's error callback; false when there is
  // no stream.
  bool fail(std::string_view message);

  // Whether a stream is built and playing; how many streams are built now.
  bool playing() const;
  std::size_t open_streams() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace audio
