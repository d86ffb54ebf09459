#include "audio/headless_audio.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace audio {

struct HeadlessAudio::State {
  mutable std::mutex mutex;
  std::vector<Played> played;
  std::optional<AudioError> failure;
  std::chrono::milliseconds play_time{0};
  std::size_t calls = 0;
  std::size_t in_progress = 0;
  std::size_t most_at_once = 0;
  std::condition_variable_any wake;  // never notified: only stops end its waits early
};

HeadlessAudio::HeadlessAudio() : state_(std::make_unique<State>()) {}

HeadlessAudio::~HeadlessAudio() = default;

std::expected<void, AudioError> HeadlessAudio::play(std::string_view stream, std::span<const std::int16_t> samples,
                                                    const PcmFormat& format) {
  return play_until(stream, samples, format, {});
}

std::expected<void, AudioError> HeadlessAudio::play_until(std::string_view stream,
                                                          std::span<const std::int16_t> samples,
                                                          const PcmFormat& format, std::stop_token stop) {
  std::unique_lock lock(state_->mutex);
  ++state_->in_progress;
  state_->most_at_once = std::max(state_->most_at_once, state_->in_progress);
  // The lock is let go while the sound "plays", so a second caller gets
  // in meanwhile; a stop ends the wait.
  state_->wake.wait_for(lock, stop, state_->play_time, [] { return false; });
  --state_->in_progress;
  ++state_->calls;
  if (state_->failure) return std::unexpected(*state_->failure);
  state_->played.push_back({std::string(stream), format, {samples.begin(), samples.end()}});
  return {};
}

void HeadlessAudio::set_failure(std::optional<AudioError> failure) {
  std::lock_guard lock(state_->mutex);
  state_->failure = std::move(failure);
}

void HeadlessAudio::set_play_time(std::chrono::milliseconds time) {
  std::lock_guard lock(state_->mutex);
  state_->play_time = time;
}

std::vector<HeadlessAudio::Played> HeadlessAudio::played() const {
  std::lock_guard lock(state_->mutex);
  return state_->played;
}

std::size_t HeadlessAudio::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t HeadlessAudio::most_at_once() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_at_once;
}

}  // namespace audio
