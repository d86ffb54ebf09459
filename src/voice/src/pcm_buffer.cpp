#include "tavrel_lib/voice/pcm_buffer.h"

#include <algorithm>

namespace tavrel_lib::voice {

PcmBuffer PcmBuffer::with_max_seconds(std::uint32_t seconds) {
  PcmBuffer b;
  b.max_samples_ = static_cast<std::size_t>(seconds) * kSampleRate;
  b.samples_.reserve(b.max_samples_);
  return b;
}

bool PcmBuffer::extend(std::span<const std::int16_t> samples) {
  if (samples_.size() >= max_samples_) return false;
  const std::size_t take = std::min(max_samples_ - samples_.size(), samples.size());
  samples_.insert(samples_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
  return samples_.size() < max_samples_;
}

}  // namespace tavrel_lib::voice
