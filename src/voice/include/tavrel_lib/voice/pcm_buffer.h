#pragma once

// The bounded buffer a recording is collected into: 16 kHz mono signed
// 16-bit samples, never more than its maximum, the whole room reserved when
// it is made so that appending on the audio thread never allocates. A plain
// value: its owner holds the lock around it (`SharedPcmBuffer`).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace tavrel_lib::voice {

class PcmBuffer {
 public:
  static constexpr std::uint32_t kSampleRate = 16000;
  static constexpr std::uint32_t kDictationSeconds = 120;

  // Room for `seconds` × 16000 samples, reserved now; 0 accepts nothing.
  static PcmBuffer with_max_seconds(std::uint32_t seconds);
  // The dictation buffer: 120 seconds, 1,920,000 samples.
  static PcmBuffer dictation_cap() { return with_max_seconds(kDictationSeconds); }

  // Appends the leading samples of `samples` that fit and drops the rest;
  // true while room is left afterwards (false once full, and for every
  // append after that).
  bool extend(std::span<const std::int16_t> samples);
  std::vector<std::int16_t> clone_samples() const { return samples_; }

  std::span<const std::int16_t> samples() const { return samples_; }
  std::size_t size() const { return samples_.size(); }
  std::size_t max_samples() const { return max_samples_; }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t max_samples_ = 0;
};

// A buffer shared by the recorder, which appends, and its owner, which
// reads; each takes `mutex` around its use. The recorder takes it only
// while it already holds its own capture lock, never the other way round.
struct SharedPcmBuffer {
  explicit SharedPcmBuffer(PcmBuffer b) : buffer(std::move(b)) {}
  std::mutex mutex;
  PcmBuffer buffer;
};

}  // namespace tavrel_lib::voice
