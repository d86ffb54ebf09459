#pragma once

// The anti-alias filter the microphone's audio passes through before it is
// brought down to 16 kHz: a Kaiser-windowed sinc FIR, designed once for the
// device's rate and then fed one frame at a time. Not safe from several
// threads: one stream's callback owns it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrel_lib::voice {

namespace lowpass {

// The taps of a low-pass filter for `rate` Hz: an odd count from 3 to 161,
// symmetric, summing to 1 (unless they sum to about 0). `cutoff` and
// `transition_width` are in Hz, `attenuation` in dB.
std::vector<float> design(std::uint32_t rate, float cutoff, float attenuation, float transition_width);

}  // namespace lowpass

class StreamingLowpass {
 public:
  // At or below 16 kHz there is nothing to remove: an empty filter that
  // passes samples through. Above, 7200 Hz, 60 dB, 1500 Hz wide.
  static StreamingLowpass for_rate(std::uint32_t rate);

  // Takes one input sample and returns the filtered one.
  float push(float x);
  // Takes one input sample whose filtered value nobody reads; the history
  // moves on exactly as `push` moves it.
  void feed(float x);

  std::span<const float> taps() const { return taps_; }
  bool empty() const { return taps_.empty(); }

 private:
  std::vector<float> taps_;
  // Each input is kept twice, at `pos_` and `pos_ + taps`, so that the
  // newest `taps` inputs always lie side by side, newest last.
  std::vector<float> history_;
  std::size_t pos_ = 0;
};

}  // namespace tavrel_lib::voice
