#include "tavrel_lib/voice/pcm_normalizer.h"

#include <algorithm>
#include <cmath>

namespace tavrel_lib::voice {

struct PcmNormalizer::Block {
  std::span<const float> input;
  unsigned channels = 1;
  std::int64_t frames = 0;

  float mono(std::int64_t k) const {
    const float* frame = input.data() + static_cast<std::size_t>(k) * channels;
    float sum = 0.0F;
    for (unsigned c = 0; c < channels; ++c) sum += frame[c];
    return sum / static_cast<float>(channels);
  }
};

namespace {

struct Emitter {
  std::vector<std::int16_t>& out;
  double sum_squares = 0.0;
  std::size_t count = 0;

  void emit(float y) {
    const float clamped = std::clamp(y, -1.0F, 1.0F);
    out.push_back(static_cast<std::int16_t>(clamped * 32767.0F));
    sum_squares += static_cast<double>(clamped) * static_cast<double>(clamped);
    ++count;
  }
};

}  // namespace

PcmNormalizer PcmNormalizer::for_input_rate(std::uint32_t rate) {
  PcmNormalizer n;
  n.filter_ = StreamingLowpass::for_rate(rate);
  n.filter_rate_ = rate;
  return n;
}

float PcmNormalizer::filtered_frame(const Block& block, std::int64_t k) {
  k = std::min(k, block.frames - 1);
  if (k == cursor_) return cursor_value_;
  if (k == cursor_ - 1) return before_cursor_;
  // Only the values of k and the frame before it are kept, so the frames
  // before those only move the history on.
  for (std::int64_t f = cursor_ + 1; f <= k; ++f) {
    const float x = block.mono(f);
    if (f < k - 1) {
      filter_.feed(x);
      continue;
    }
    before_cursor_ = cursor_value_;
    cursor_value_ = filter_.push(x);
  }
  cursor_ = k;
  return cursor_value_;
}

std::optional<float> PcmNormalizer::process_into(std::span<const float> input, unsigned channels,
                                                 std::uint32_t rate, std::vector<std::int16_t>& out) {
  if (input.empty() || channels == 0 || rate == 0 || channels > input.size()) return std::nullopt;
  const Block block{input, channels, static_cast<std::int64_t>(input.size() / channels)};
  const std::size_t start = out.size();
  Emitter emitter{out};

  if (rate == 16000) {
    for (std::int64_t k = 0; k < block.frames; ++k) emitter.emit(block.mono(k));
    src_pos_ = 0.0;
  } else {
    const bool filtered = !filter_.empty() && filter_rate_ == rate;
    cursor_ = -1;
    auto value = [&](std::int64_t k) { return filtered ? filtered_frame(block, k) : block.mono(k); };
    const double step = static_cast<double>(rate) / 16000.0;
    const auto frames = static_cast<double>(block.frames);
    double pos = src_pos_;
    while (pos < frames) {
      const auto i = static_cast<std::int64_t>(std::floor(pos));
      const float a = value(i);
      if (i + 1 >= block.frames) {
        emitter.emit(a);
        pos += step;
        break;
      }
      const float b = value(i + 1);
      emitter.emit(a + (b - a) * static_cast<float>(pos - static_cast<double>(i)));
      pos += step;
    }
    src_pos_ = std::max(0.0, pos - frames);
    if (filtered) {
      // Every frame enters the history once, read or not.
      for (std::int64_t f = cursor_ + 1; f < block.frames; ++f) filter_.feed(block.mono(f));
      cursor_ = block.frames - 1;
    }
  }

  if (emitter.count == 0) {
    out.resize(start);
    return std::nullopt;
  }
  const auto rms = static_cast<float>(std::sqrt(emitter.sum_squares / static_cast<double>(emitter.count)));
  return std::min(1.0F, std::max(0.0F, 4.0F * rms));
}

}  // namespace tavrel_lib::voice
