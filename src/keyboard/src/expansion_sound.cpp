#include "expansion_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

#include "orvane_utils/log.h"

namespace tavrel_lib::keyboard::sound {
namespace {

namespace log = orvane_utils::log;
constexpr std::string_view kSoundTarget = "tavrel_lib::keyboard::sound";

// One note of the chime: a sine with a quiet octave above it, a short
// rise (a sudden start clicks) and an exponential fade.
struct Note {
  double start;     // seconds
  double frequency;
  double decay;     // seconds for the level to fall to 1/e
};

constexpr double kDuration = 0.24;
constexpr double kAttack = 0.004;
constexpr double kTail = 0.012;  // faded to silence at the very end
constexpr double kPeak = 0.35;   // of full scale: a confirmation, not an alarm
constexpr Note kNotes[] = {{0.0, 1318.51, 0.035}, {0.06, 1760.0, 0.055}};

std::vector<std::int16_t> make_clip() {
  const auto frames = static_cast<std::size_t>(kDuration * kSampleRate);
  std::vector<double> mix(frames, 0.0);
  for (const Note& note : kNotes) {
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kSampleRate - note.start;
      if (t < 0) continue;
      const double rise = std::min(1.0, t / kAttack);
      const double level = rise * std::exp(-t / note.decay);
      const double phase = 2 * std::numbers::pi * note.frequency * t;
      mix[i] += level * (std::sin(phase) + 0.2 * std::sin(2 * phase));
    }
  }
  const double loudest = std::max(1e-9, std::ranges::max(mix, {}, [](double v) { return std::abs(v); }));
  const auto tail_frames = static_cast<std::size_t>(kTail * kSampleRate);
  std::vector<std::int16_t> clip(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double v = mix[i] / loudest * kPeak;
    if (const std::size_t left = frames - 1 - i; left < tail_frames) {
      v *= static_cast<double>(left) / static_cast<double>(tail_frames);
    }
    clip[i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
  }
  return clip;
}

}  // namespace

std::span<const std::int16_t> expansion_clip() {
  static const std::vector<std::int16_t> clip = make_clip();
  return clip;
}

SoundPlayer::SoundPlayer(std::shared_ptr<audio::AudioOutput> output) : output_(std::move(output)) {}

SoundPlayer::~SoundPlayer() { shutdown(); }

void SoundPlayer::play_expansion_sound() {
  pending_.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (stopping_) {
    pending_.fetch_sub(1);
    return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      // No sound rather than a failed expansion; the next request tries
      // again.
      pending_.fetch_sub(1);
      log::error(kSoundTarget, "[Sound] Failed to play: cannot start the sound thread: {}", e.what());
      return;
    }
  }
  ++waiting_;
  wake_.notify_one();
}

void SoundPlayer::loop() {
  const auto clip = expansion_clip();
  std::string last_failure;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || waiting_ > 0; });
    if (stopping_) break;
    --waiting_;
    lock.unlock();
    auto played = output_->play("Expansion sound", clip, audio::PcmFormat{.rate = kSampleRate, .channels = 1});
    pending_.fetch_sub(1);
    // Without a sound server every expansion fails the same way: one error
    // line says why the user hears nothing, the same failure again is only
    // a debug line, and another failure, or one after a sound played, is
    // said again.
    if (!played) {
      std::string why = played.error().text();
      if (why != last_failure) {
        log::error(kSoundTarget, "[Sound] Failed to play: {}", why);
      } else {
        log::debug(kSoundTarget, "[Sound] Failed to play: {}", why);
      }
      last_failure = std::move(why);
    } else {
      last_failure.clear();
    }
    lock.lock();
  }
  // Requests still waiting at shutdown are dropped, and no longer pending.
  pending_.fetch_sub(std::exchange(waiting_, 0));
}

void SoundPlayer::shutdown() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace tavrel_lib::keyboard::sound
