#pragma once

// Turns blocks of device audio (interleaved 32-bit floats, any channel
// count and rate) into 16 kHz mono signed 16-bit samples and a level for
// each block: the channels averaged, the anti-alias filter above 16 kHz,
// linear interpolation to 16 kHz, then x × 32767 truncated. Only the read
// position and the filter's history carry from one block to the next. Not
// safe from several threads: one stream's callback owns it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavrel_lib/voice/lowpass.h"

namespace tavrel_lib::voice {

class PcmNormalizer {
 public:
  // The normaliser for a stream of `rate` Hz, its filter designed for it.
  static PcmNormalizer for_input_rate(std::uint32_t rate);

  // Appends the block's 16 kHz samples to `out` (nothing is cleared) and
  // returns its level, 4 × RMS clamped to 0..1; nothing, and nothing
  // appended, when the block gave no sample (empty, no channels, no rate,
  // or a read position beyond its end). A rate other than the one the
  // normaliser was made for is converted without the filter. Allocates
  // only when `out` lacks room.
  std::optional<float> process_into(std::span<const float> input, unsigned channels, std::uint32_t rate,
                                    std::vector<std::int16_t>& out);

  // Where the next block starts reading, in its input frames.
  double src_pos() const { return src_pos_; }
  const StreamingLowpass& filter() const { return filter_; }

 private:
  struct Block;
  float filtered_frame(const Block& block, std::int64_t k);

  StreamingLowpass filter_;
  double src_pos_ = 0.0;
  std::uint32_t filter_rate_ = 0;
  std::int64_t cursor_ = -1;
  float cursor_value_ = 0.0F;
  float before_cursor_ = 0.0F;
};

}  // namespace tavrel_lib::voice
