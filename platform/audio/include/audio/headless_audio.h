#pragma once

// The in-memory sound output for tests and machines without sound: it
// keeps every sound it was given, and fails when a test tells it to.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio.h"

namespace audio {

class HeadlessAudio final : public AudioOutput {
 public:
  // One sound as it was handed to `play`.
  struct Played {
    std::string stream;
    PcmFormat format;
    std::vector<std::int16_t> samples;
  };

  HeadlessAudio();
  ~HeadlessAudio() override;
  HeadlessAudio(const HeadlessAudio&) = delete;
  HeadlessAudio& operator=(const HeadlessAudio&) = delete;

  // Records the sound, or fails with the failure set; either way only
  // after the play time set (none by default) has passed.
  std::expected<void, AudioError> play(std::string_view stream, std::span<const std::int16_t> samples,
                                       const PcmFormat& format) override;
  // As `play`; a stop ends the play time early and still records the sound.
  std::expected<void, AudioError> play_until(std::string_view stream, std::span<const std::int16_t> samples,
                                             const PcmFormat& format, std::stop_token stop) override;

  // From now on every `play` fails with `failure` (nothing is recorded);
  // `std::nullopt` lets them play again.
  void set_failure(std::optional<AudioError> failure);
  // How long each `play` takes, as a device takes the length of the sound:
  // room for a second caller to try to play at the same time.
  void set_play_time(std::chrono::milliseconds time);

  // The sounds played, in order.
  std::vector<Played> played() const;
  // How many calls of `play`, failed ones too, have returned.
  std::size_t calls() const;
  // The most calls of `play` that were in progress at one moment.
  std::size_t most_at_once() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace audio
