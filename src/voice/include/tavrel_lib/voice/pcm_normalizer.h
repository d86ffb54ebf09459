#pragma once

// Turns blocks of device audio (interleaved 32-bit floats, any channel
// count and rate) into 16 kHz mono signed 16-bit samples and a level for
// each block: the channels averaged, then, at any rate but 16 kHz, brought
// to 16 kHz by ffmpeg's resampler (libswresample) through the anti-alias
// filter the dictation asks for (a 7,200 Hz cut-off, flat to 6,450 Hz and
// at least 60 dB down from 7,950 Hz), then x × 32767 truncated. A stream of
// N frames gives ceil(N × 16000 / rate) samples, counted as a device's
// blocks come: the first block's begin with the silence the filter held
// before the stream (about 1.5 ms). Not safe from several threads: one
// stream's callback owns it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavrel_lib::voice {

class PcmNormalizer {
 public:
  // The normaliser for a stream of `rate` Hz, its resampler made for it.
  static PcmNormalizer for_input_rate(std::uint32_t rate);

  PcmNormalizer(PcmNormalizer&&) noexcept;
  PcmNormalizer& operator=(PcmNormalizer&&) noexcept;
  ~PcmNormalizer();

  // Appends the block's 16 kHz samples to `out` (nothing is cleared) and
  // returns its level, 4 × RMS clamped to 0..1; nothing, and nothing
  // appended, when the block gave no sample (empty, no channels, no rate,
  // too few frames for one). A rate other than the one the normaliser was
  // made for gets a resampler of its own, made then. Allocates only when
  // `out` lacks room or the rate changed.
  std::optional<float> process_into(std::span<const float> input, unsigned channels, std::uint32_t rate,
                                    std::vector<std::int16_t>& out);

 private:
  struct Resampler;

  PcmNormalizer();
  bool resample_for(std::uint32_t rate);

  std::unique_ptr<Resampler> resampler_;  // none at 16 kHz
  // A piece of the block's mono frames and what the resampler made of it,
  // both sized once for the rate.
  std::vector<float> mono_;
  std::vector<float> resampled_;
};

}  // namespace tavrel_lib::voice
