#include "tavrel_lib/voice/clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrel_lib::voice {
namespace {

constexpr float kFullScale = 32767.0F;

std::int16_t to_sample(float x) { return static_cast<std::int16_t>(std::clamp(x, -32768.0F, 32767.0F)); }

float largest_magnitude(std::span<const std::int16_t> samples, float around) {
  float peak = 0.0F;
  for (const std::int16_t s : samples) peak = std::max(peak, std::fabs(static_cast<float>(s) - around));
  return peak;
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

ConditionReport condition_clip(std::span<std::int16_t> samples) {
  if (samples.empty()) return {};
  float sum = 0.0F;
  for (const std::int16_t s : samples) sum += static_cast<float>(s);
  const float mean = sum / static_cast<float>(samples.size());
  ConditionReport report;
  report.peak_in = largest_magnitude(samples, mean) / kFullScale;
  report.dc = mean / kFullScale;

  if (std::fabs(mean) >= 0.5F) {
    for (std::int16_t& s : samples) s = to_sample(static_cast<float>(s) - mean);
  }
  float gain = 1.0F;
  if (report.peak_in > 0.01F && report.peak_in < 0.25F) {
    gain = std::min(0.5F / report.peak_in, 4.0F);
    for (std::int16_t& s : samples) s = to_sample(static_cast<float>(s) * gain);
    report.applied = true;
    report.gain_db = 20.0F * std::log10(gain);
  }
  report.peak_out = largest_magnitude(samples, 0.0F) / kFullScale;
  return report;
}

std::vector<std::uint8_t> encode_wav_16k_mono(std::span<const std::int16_t> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> wav(44 + static_cast<std::size_t>(data_bytes));
  std::uint8_t* p = wav.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, data_bytes + 36);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);
  put_u16(p + 22, 1);
  put_u32(p + 24, 16000);
  put_u32(p + 28, 32000);
  put_u16(p + 32, 2);
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_bytes);
  std::uint8_t* out = p + 44;
  for (const std::int16_t s : samples) {
    put_u16(out, static_cast<std::uint16_t>(s));
    out += 2;
  }
  return wav;
}

}  // namespace tavrel_lib::voice
