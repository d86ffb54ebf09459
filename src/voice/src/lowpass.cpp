#include "tavrel_lib/voice/lowpass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel_lib::voice {
namespace lowpass {
namespace {

constexpr std::int64_t kMinTaps = 3;
constexpr std::int64_t kMaxTaps = 161;

// The modified Bessel function of the first kind, order 0, by its series.
float bessel_i0(float x) {
  float sum = 1.0F;
  float term = 1.0F;
  for (int k = 1; k <= 32; ++k) {
    const float half = x / 2.0F / static_cast<float>(k);
    term *= half * half;
    sum += term;
    if (term < 1e-9F) break;
  }
  return sum;
}

}  // namespace

std::vector<float> design(std::uint32_t rate, float cutoff, float attenuation, float transition_width) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const float fs = rate == 0 ? 1.0F : static_cast<float>(rate);
  const float width = std::max(transition_width, 1.0F);
  const float q = (attenuation - 8.0F) / (2.285F * (width * 2.0F * kPi / fs));
  const std::int64_t m = q < 0.0F ? 0 : static_cast<std::int64_t>(std::ceil(q));
  std::int64_t count = m % 2 == 0 ? m + 1 : m + 2;
  if (count < 4) count = kMinTaps;
  if (count >= kMaxTaps) count = kMaxTaps;

  float beta = 0.0F;
  if (attenuation > 50.0F) {
    beta = 0.1102F * (attenuation - 8.7F);
  } else if (attenuation >= 21.0F) {
    beta = 0.5842F * std::pow(attenuation - 21.0F, 0.4F) + 0.07886F * (attenuation - 21.0F);
  }
  const float fc = std::clamp(cutoff / fs, 0.001F, 0.49F);
  const float i0_beta = bessel_i0(beta);
  const float middle = static_cast<float>(count - 1) / 2.0F;

  std::vector<float> taps(static_cast<std::size_t>(count));
  float sum = 0.0F;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const float d = static_cast<float>(i) - middle;
    const float ideal = std::fabs(d) < 1e-6F ? 2.0F * fc : std::sin(2.0F * kPi * fc * d) / (kPi * d);
    const float ratio = d / middle;
    const float window = bessel_i0(beta * std::sqrt(std::max(0.0F, 1.0F - ratio * ratio))) / i0_beta;
    taps[i] = ideal * window;
    sum += taps[i];
  }
  if (std::fabs(sum) > 1e-6F) {
    for (float& t : taps) t /= sum;
  }
  return taps;
}

}  // namespace lowpass

StreamingLowpass StreamingLowpass::for_rate(std::uint32_t rate) {
  StreamingLowpass filter;
  if (rate <= 16000) return filter;
  filter.taps_ = lowpass::design(rate, 7200.0F, 60.0F, 1500.0F);
  filter.history_.assign(filter.taps_.size() * 2, 0.0F);
  return filter;
}

void StreamingLowpass::feed(float x) {
  const std::size_t len = taps_.size();
  if (len == 0) return;
  history_[pos_] = x;
  history_[pos_ + len] = x;
  pos_ = pos_ + 1 == len ? 0 : pos_ + 1;
}

float StreamingLowpass::push(float x) {
  const std::size_t len = taps_.size();
  if (len == 0) return x;
  history_[pos_] = x;
  history_[pos_ + len] = x;
  // taps[j] meets the input j steps back, newest first, summed in that
  // order: history[pos + len - j] is history[(pos - j) mod len].
  const float* newest = history_.data() + pos_ + len;
  float out = 0.0F;
  for (std::size_t j = 0; j < len; ++j) out += taps_[j] * newest[-static_cast<std::ptrdiff_t>(j)];
  pos_ = pos_ + 1 == len ? 0 : pos_ + 1;
  return out;
}

}  // namespace tavrel_lib::voice
