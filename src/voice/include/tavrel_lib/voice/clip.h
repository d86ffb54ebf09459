#pragma once

// A finished clip made ready for speech recognition: its DC offset removed
// and a quiet clip raised towards half of full scale; and its WAV form for
// the upload. Pure functions, safe from any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace tavrel_lib::voice {

struct ConditionReport {
  float peak_in = 0;   // largest deviation from the mean before, / 32767
  float peak_out = 0;  // largest sample after, / 32767
  float dc = 0;        // the mean, / 32767
  float gain_db = 0;   // 0 when no gain was applied
  bool applied = false;
  friend bool operator==(const ConditionReport&, const ConditionReport&) = default;
};

// Changes `samples` in place: a mean of 0.5 or more is subtracted; a clip
// whose peak lies strictly between 1% and 25% of full scale is multiplied
// by 0.5 / peak, at most 4. Clips at or below 1% are left quiet (noise
// would only grow), clips at 25% or more keep their level.
ConditionReport condition_clip(std::span<std::int16_t> samples);

// The bytes of a 16 kHz mono 16-bit PCM WAV file holding `samples`: a
// 44-byte header, then each sample little-endian. Allocates once.
std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples);

}  // namespace tavrel_lib::voice
