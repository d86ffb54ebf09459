#include "tavrel_lib/voice/pcm_normalizer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrel_lib::voice {
namespace {

constexpr std::uint32_t kOutputRate = 16000;
// The anti-alias filter: a Kaiser-windowed sinc cut off at 7,200 Hz (0.9
// of the output's 8 kHz), 41 taps an output sample's worth of input (123 at
// 48 kHz), with the window of a 63 dB design: flat within 0.01 dB to
// 6,450 Hz and at least 61 dB down from 7,950 Hz on, 3 dB over the 60 the
// dictation asks for, where the 60 dB window left 7,950 Hz at 59.9.
constexpr int kFilterSize = 41;
constexpr double kCutoff = 7200.0 / 8000.0;
constexpr double kKaiserBeta = 6.0;
// Frames mixed down and resampled at a time, so that a block of any length
// needs no more room than this.
constexpr int kPieceFrames = 4096;

// The block's samples as they are appended to `out`, with their sum of
// squares for the level.
struct Emitter {
  std::vector<std::int16_t>& out;
  double sum_squares = 0.0;
  std::size_t count = 0;

  // Each value clamped to -1..1, then x × 32767 truncated toward zero.
  void emit(std::span<const float> values) {
    const std::size_t at = out.size();
    out.resize(at + values.size());
    std::int16_t* to = out.data() + at;
    double squares = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const float clamped = std::clamp(values[i], -1.0F, 1.0F);
      to[i] = static_cast<std::int16_t>(clamped * 32767.0F);
      squares += static_cast<double>(clamped) * static_cast<double>(clamped);
    }
    sum_squares += squares;
    count += values.size();
  }
};

// The mean of each frame's channels, summed in channel order: `frames`
// frames of `in` into `mono`. One and two channels have loops of their
// own, which the compiler makes wide.
void mix_down(const float* in, std::size_t frames, unsigned channels, float* mono) {
  if (channels == 1) {
    std::copy_n(in, frames, mono);
  } else if (channels == 2) {
    for (std::size_t k = 0; k < frames; ++k) mono[k] = (in[2 * k] + in[2 * k + 1]) / 2.0F;
  } else {
    for (std::size_t k = 0; k < frames; ++k) {
      float sum = 0.0F;
      for (unsigned c = 0; c < channels; ++c) sum += in[k * channels + c];
      mono[k] = sum / static_cast<float>(channels);
    }
  }
}

SwrContext* make_context(std::uint32_t rate) {
  SwrContext* swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, kOutputRate, &mono, AV_SAMPLE_FMT_FLT,
                          static_cast<int>(rate), 0, nullptr) < 0) {
    return nullptr;
  }
  if (av_opt_set_int(swr, "filter_size", kFilterSize, 0) < 0 || av_opt_set_double(swr, "cutoff", kCutoff, 0) < 0 ||
      av_opt_set_double(swr, "kaiser_beta", kKaiserBeta, 0) < 0 || swr_init(swr) < 0) {
    swr_free(&swr);
  }
  return swr;
}

int convert(SwrContext* swr, const float* in, int frames, float* out, int room) {
  const auto* from = reinterpret_cast<const std::uint8_t*>(in);
  auto* to = reinterpret_cast<std::uint8_t*>(out);
  return swr_convert(swr, &to, room, &from, frames);
}

}  // namespace

// ffmpeg's resampler (libswresample) for one input rate, and the samples
// it holds back: a stream of N frames comes out as ceil(N × 16000 / rate)
// samples, as a device's stream is counted, the first `lead` of them the
// silence before the stream (the filter's history before any input),
// given with the first block.
struct PcmNormalizer::Resampler {
  SwrContext* swr = nullptr;
  std::uint32_t rate = 0;
  std::size_t lead = 0;

  explicit Resampler(std::uint32_t input_rate) : swr(make_context(input_rate)), rate(input_rate) {
    // What this rate's resampler holds back, from a second of silence
    // through one made alike.
    SwrContext* probe = make_context(input_rate);
    if (swr == nullptr || probe == nullptr) {
      swr_free(&probe);
      return;
    }
    const std::vector<float> second(input_rate, 0.0F);
    std::vector<float> out(static_cast<std::size_t>(std::max(0, swr_get_out_samples(probe, static_cast<int>(input_rate)))));
    const int made = convert(probe, second.data(), static_cast<int>(input_rate), out.data(), static_cast<int>(out.size()));
    swr_free(&probe);
    if (made >= 0 && std::cmp_less(made, kOutputRate)) lead = kOutputRate - static_cast<std::size_t>(made);
  }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler() { swr_free(&swr); }
};

PcmNormalizer::PcmNormalizer() = default;
PcmNormalizer::PcmNormalizer(PcmNormalizer&&) noexcept = default;
PcmNormalizer& PcmNormalizer::operator=(PcmNormalizer&&) noexcept = default;
PcmNormalizer::~PcmNormalizer() = default;

PcmNormalizer PcmNormalizer::for_input_rate(std::uint32_t rate) {
  PcmNormalizer n;
  n.mono_.reserve(kPieceFrames);
  if (rate != kOutputRate && rate != 0) n.resample_for(rate);
  return n;
}

bool PcmNormalizer::resample_for(std::uint32_t rate) {
  if (!resampler_ || resampler_->rate != rate) {
    resampler_ = std::make_unique<Resampler>(rate);
    // Room for a piece and all the resampler may hold back besides.
    if (resampler_->swr != nullptr) {
      resampled_.resize(static_cast<std::size_t>(std::max(0, swr_get_out_samples(resampler_->swr, kPieceFrames))) * 2);
    }
  }
  return resampler_->swr != nullptr;
}

std::optional<float> PcmNormalizer::process_into(std::span<const float> input, unsigned channels,
                                                 std::uint32_t rate, std::vector<std::int16_t>& out) {
  if (input.empty() || channels == 0 || rate == 0 || channels > input.size()) return std::nullopt;
  const std::size_t frames = input.size() / channels;
  const std::size_t start = out.size();
  Emitter emitter{out};

  if (rate == kOutputRate) {
    for (std::size_t first = 0; first < frames; first += kPieceFrames) {
      const std::size_t count = std::min<std::size_t>(kPieceFrames, frames - first);
      mono_.resize(count);
      mix_down(input.data() + first * channels, count, channels, mono_.data());
      emitter.emit(mono_);
    }
  } else if (resample_for(rate)) {
    if (resampler_->lead > 0) {
      const std::size_t lead = std::min(resampler_->lead, resampled_.size());
      std::fill_n(resampled_.begin(), lead, 0.0F);
      emitter.emit(std::span(resampled_).first(lead));
      resampler_->lead = 0;
    }
    for (std::size_t first = 0; first < frames; first += kPieceFrames) {
      const std::size_t count = std::min<std::size_t>(kPieceFrames, frames - first);
      mono_.resize(count);
      mix_down(input.data() + first * channels, count, channels, mono_.data());
      const int made = convert(resampler_->swr, mono_.data(), static_cast<int>(count), resampled_.data(),
                               static_cast<int>(resampled_.size()));
      if (made > 0) emitter.emit(std::span(resampled_).first(static_cast<std::size_t>(made)));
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
