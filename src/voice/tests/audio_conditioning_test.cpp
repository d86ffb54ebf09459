// The dictation audio path without a device: the conversion to 16 kHz
// mono, the bounded buffer, the silence auto-stop, the conditioning of a
// clip and its WAV form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/pcm_normalizer.h"
#include "tavrel_lib/voice/silence.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;

std::vector<float> constant_block(std::size_t samples, float value) { return std::vector<float>(samples, value); }

TEST(PcmNormalizer, SixteenKilohertzMonoMapsEachSampleAndClampsToFullScale) {
  auto n = PcmNormalizer::for_input_rate(16000);
  const std::vector<float> in = {0.5F, -1.0F, 1.2F, 0.0F, -2.0F};
  std::vector<std::int16_t> out;
  ASSERT_TRUE(n.process_into(in, 1, 16000, out));
  EXPECT_EQ(out, (std::vector<std::int16_t>{16383, -32767, 32767, 0, -32767}));
}

TEST(PcmNormalizer, StereoIsAveragedAndOppositeChannelsCancel) {
  auto n = PcmNormalizer::for_input_rate(16000);
  std::vector<float> in;
  for (int i = 0; i < 100; ++i) {
    in.push_back(1.0F);
    in.push_back(-1.0F);
  }
  std::vector<std::int16_t> out;
  const auto level = n.process_into(in, 2, 16000, out);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, 0.0F);
  EXPECT_EQ(out, std::vector<std::int16_t>(100, 0));
}

TEST(PcmNormalizer, DegenerateBlocksGiveNothingAndAppendNothing) {
  const struct {
    std::vector<float> in;
    unsigned channels;
    std::uint32_t rate;
  } cases[] = {{{}, 1, 48000}, {{0.1F, 0.2F}, 0, 48000}, {{0.1F, 0.2F}, 1, 0}, {{0.1F, 0.2F}, 3, 48000}};
  for (const auto& c : cases) {
    auto n = PcmNormalizer::for_input_rate(48000);
    std::vector<std::int16_t> out = {7};
    EXPECT_FALSE(n.process_into(c.in, c.channels, c.rate, out));
    EXPECT_EQ(out, std::vector<std::int16_t>{7});
  }
}

// Blocks of any length at any rate lose and repeat no frame: after every
// block the samples out so far are the frames in so far at 16 kHz, less
// what the resampler holds back, which stays within 2 ms over ten seconds.
// A steady level comes out as that level.
TEST(PcmNormalizer, BlocksOfAnyLengthLoseAndRepeatNoFrame) {
  const struct {
    std::uint32_t rate;
    std::size_t frames;
  } cases[] = {{48000, 480}, {48000, 481}, {48000, 7}, {44100, 441}, {44100, 1000},
               {22050, 1000}, {32000, 333}, {96000, 4096}, {8000, 80}};
  for (const auto& c : cases) {
    auto n = PcmNormalizer::for_input_rate(c.rate);
    std::vector<std::int16_t> out;
    std::size_t in = 0;
    double least_held = 1e9;
    double most_held = -1e9;
    while (in < std::size_t{c.rate} * 10) {
      n.process_into(constant_block(c.frames, 0.25F), 1, c.rate, out);
      in += c.frames;
      const double held = static_cast<double>(in) * 16000.0 / c.rate - static_cast<double>(out.size());
      if (in > c.rate / 10) least_held = std::min(least_held, held), most_held = std::max(most_held, held);
    }
    EXPECT_GE(least_held, -1.0) << c.rate << " Hz in blocks of " << c.frames;
    EXPECT_LE(most_held, 32.0) << c.rate << " Hz in blocks of " << c.frames;
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out.back(), 8191, 2) << c.rate << " Hz in blocks of " << c.frames;
  }
}

// A click that falls in a block too short to give a sample still enters
// the filter, once: what comes out of it over the blocks after sums to the
// click's own weight at 16 kHz (a third of it, from 48 kHz).
TEST(PcmNormalizer, AClickInABlockThatGivesNoSampleComesOutOnce) {
  auto n = PcmNormalizer::for_input_rate(48000);
  std::vector<std::int16_t> out;
  n.process_into(constant_block(480, 0.0F), 1, 48000, out);
  out.clear();
  n.process_into(constant_block(1, 1.0F), 1, 48000, out);
  for (int b = 0; b < 10; ++b) n.process_into(constant_block(480, 0.0F), 1, 48000, out);
  double sum = 0;
  for (const std::int16_t v : out) sum += v / 32767.0;
  EXPECT_NEAR(sum, 1.0 / 3.0, 0.01);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 5000);
}

// A stereo tone of `hz` at `rate`, fed as the device delivers it (blocks of
// 10 ms), and the 16 kHz samples that came out after the first 100 ms.
std::vector<double> tone_through(std::uint32_t rate, double hz, double amplitude) {
  auto n = PcmNormalizer::for_input_rate(rate);
  const std::size_t block = rate / 100;
  std::vector<float> in(block * 2);
  std::vector<std::int16_t> out;
  std::size_t frame = 0;
  for (int b = 0; b < 100; ++b) {
    for (std::size_t k = 0; k < block; ++k, ++frame) {
      const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate);
      in[2 * k] = in[2 * k + 1] = static_cast<float>(x);
    }
    n.process_into(in, 2, rate, out);
  }
  std::vector<double> settled;
  for (std::size_t i = 1600; i < out.size(); ++i) settled.push_back(out[i] / 32767.0);
  return settled;
}

// The tone's own amplitude in `y` (16 kHz) and the RMS of all the rest,
// both in dB against an input of `amplitude`.
struct Response {
  double gain_db;
  double rest_db;
};
Response response_of(const std::vector<double>& y, double hz, double amplitude) {
  // The output's tone may sit anywhere in phase: fit a sine and a cosine,
  // over whole periods of the fit's frequencies as near as the length allows.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  const double w = 2.0 * std::numbers::pi * hz / 16000.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
    ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double rest = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double e = y[i] - a * std::sin(w * static_cast<double>(i)) - b * std::cos(w * static_cast<double>(i));
    rest += e * e;
  }
  const double rest_rms = std::sqrt(rest / static_cast<double>(y.size()));
  return {20.0 * std::log10(std::hypot(a, b) / amplitude), 20.0 * std::log10(rest_rms / (amplitude / std::sqrt(2.0)))};
}

// The anti-alias filter's tolerances, measured through the whole
// conversion: up to 6,450 Hz (the cut-off less half the 1,500 Hz
// transition) the tone passes within 0.1 dB with everything else 60 dB
// under it; at the 7,200 Hz cut-off it is halved, give or take; from
// 7,950 Hz up, whatever comes out (the tone, or its alias below 8 kHz) is
// 60 dB down.
TEST(PcmNormalizer, ASweepOfTonesMeetsTheAntiAliasFilterTolerances) {
  constexpr double kAmplitude = 0.5;
  for (const std::uint32_t rate : {48000U, 44100U}) {
    for (const double hz : {100.0, 440.0, 1000.0, 2500.0, 4000.0, 5500.0, 6000.0, 6450.0}) {
      const auto r = response_of(tone_through(rate, hz, kAmplitude), hz, kAmplitude);
      EXPECT_NEAR(r.gain_db, 0.0, 0.1) << rate << " Hz, a tone of " << hz;
      EXPECT_LT(r.rest_db, -60.0) << rate << " Hz, a tone of " << hz;
    }
    const auto cut = response_of(tone_through(rate, 7200.0, kAmplitude), 7200.0, kAmplitude);
    EXPECT_NEAR(cut.gain_db, -6.0, 3.0) << rate << " Hz, at the cut-off";
    for (const double hz : {7950.0, 8000.0, 8100.0, 9000.0, 11000.0, 12000.0, 15000.0, 16000.0, 20000.0, 21900.0}) {
      const auto y = tone_through(rate, hz, kAmplitude);
      double squares = 0;
      for (const double v : y) squares += v * v;
      const double db = 20.0 * std::log10(std::sqrt(squares / static_cast<double>(y.size())) / (kAmplitude / std::sqrt(2.0)));
      EXPECT_LT(db, -60.0) << rate << " Hz, a tone of " << hz;
    }
  }
}

TEST(PcmNormalizer, ABlockLevelIsFourTimesItsRms) {
  const struct {
    float amplitude;
    float level;
  } cases[] = {{0.1F, 0.283F}, {0.0F, 0.0F}, {0.36F, 1.0F}};
  for (const auto& c : cases) {
    auto n = PcmNormalizer::for_input_rate(16000);
    std::vector<float> in;
    for (int i = 0; i < 1600; ++i) {
      in.push_back(c.amplitude * std::sin(2.0F * std::numbers::pi_v<float> * 440.0F * static_cast<float>(i) / 16000));
    }
    std::vector<std::int16_t> out;
    const auto level = n.process_into(in, 1, 16000, out);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, c.level, 0.001F) << c.amplitude;
  }
}

TEST(PcmBuffer, HoldsAtMostItsMaximum) {
  auto dictation = PcmBuffer::dictation_cap();
  EXPECT_EQ(dictation.max_samples(), 1'920'000U);
  const std::vector<std::int16_t> big(2'000'000, 3);
  EXPECT_FALSE(dictation.extend(big));
  EXPECT_EQ(dictation.size(), 1'920'000U);
  const std::int16_t one[] = {1};
  EXPECT_FALSE(dictation.extend(one));
  EXPECT_EQ(dictation.size(), 1'920'000U);

  auto almost = PcmBuffer::dictation_cap();
  EXPECT_TRUE(almost.extend(std::vector<std::int16_t>(1'919'999, 0)));
  EXPECT_TRUE(almost.extend({}));
  EXPECT_FALSE(almost.extend(one));
  EXPECT_EQ(almost.samples().back(), 1);

  auto none = PcmBuffer::with_max_seconds(0);
  EXPECT_FALSE(none.extend(one));
  EXPECT_EQ(none.size(), 0U);
  EXPECT_EQ(PcmBuffer::with_max_seconds(5).max_samples(), 80'000U);
}

TEST(SilenceAutoStop, SpeechIsThreeLoudBlocksAndSilenceAfterItEndsTheClipOnce) {
  const auto t0 = SilenceAutoStop::Clock::time_point{} + 1h;
  {
    SilenceAutoStop s(2s, t0);
    for (const float level : {0.5F, 0.5F, 0.0F, 0.5F, 0.5F}) EXPECT_FALSE(s.on_level(t0 + 1s, level));
    EXPECT_FALSE(s.heard_voice());
    EXPECT_FALSE(s.on_level(t0 + 1s, std::nanf("")));
    EXPECT_FALSE(s.heard_voice());
  }
  {
    SilenceAutoStop s(2s, t0);
    EXPECT_FALSE(s.on_level(t0 + 100ms, 0.02F));
    EXPECT_FALSE(s.on_level(t0 + 200ms, 0.02F));
    EXPECT_FALSE(s.heard_voice());
    EXPECT_FALSE(s.on_level(t0 + 300ms, 0.02F));
    EXPECT_TRUE(s.heard_voice());
    EXPECT_FALSE(s.on_level(t0 + 400ms, 0.5F));  // moves the last voice on
    EXPECT_FALSE(s.on_level(t0 + 2399ms, 0.0F));
    EXPECT_EQ(s.on_level(t0 + 2400ms, 0.0F), AutoStopReason::SilenceAfterSpeech);
    EXPECT_FALSE(s.on_level(t0 + 5s, 0.0F));
    // Past the no-speech time too: still nothing after the one reason.
    EXPECT_FALSE(s.on_level(t0 + 20s, 0.0F));
  }
}

TEST(SilenceAutoStop, NoSpeechWithinTenSecondsAndTheTimeOutExtremes) {
  const auto t0 = SilenceAutoStop::Clock::time_point{} + 1h;
  {
    SilenceAutoStop s(2s, t0);
    EXPECT_FALSE(s.on_level(t0 + 9999ms, 0.0F));
    EXPECT_FALSE(s.on_level(t0 - 5s, 0.0F));  // an earlier instant counts as no time
    EXPECT_EQ(s.on_level(t0 + 10s, 0.0F), AutoStopReason::NoSpeech);
    EXPECT_FALSE(s.on_level(t0 + 11s, 0.0F));
  }
  {
    SilenceAutoStop s(0s, t0);
    EXPECT_FALSE(s.on_level(t0, 0.1F));
    EXPECT_FALSE(s.on_level(t0, 0.1F));
    EXPECT_EQ(s.on_level(t0, 0.1F), AutoStopReason::SilenceAfterSpeech);
  }
  {
    SilenceAutoStop s(86400s, t0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.on_level(t0 + 1s, 0.1F));
    EXPECT_FALSE(s.on_level(t0 + 1h, 0.0F));
  }
}

TEST(ConditionClip, RemovesTheOffsetAndRaisesOnlyQuietClips) {
  const struct {
    const char* name;
    std::vector<std::int16_t> clip;
    float gain_db;
    bool applied;
    float peak_out;
  } cases[] = {
      {"peak 327: below 1%", {327, -327}, 0, false, 327 / 32767.0F},
      {"peak 328: 4x", {328, -328}, 12.0412F, true, 1312 / 32767.0F},
      {"peak 3276: 4x", {3276, -3276}, 12.0412F, true, 13104 / 32767.0F},
      {"peak 6554: 2.5x", {6554, -6554}, 7.9585F, true, 16383 / 32767.0F},
      {"peak 8191: 2.0002x", {8191, -8191}, 6.0210F, true, 16383 / 32767.0F},
      {"peak 8192: 25%", {8192, -8192}, 0, false, 8192 / 32767.0F},
  };
  for (const auto& c : cases) {
    auto clip = c.clip;
    const auto report = condition_clip(clip);
    EXPECT_EQ(report.applied, c.applied) << c.name;
    EXPECT_NEAR(report.gain_db, c.gain_db, 0.001F) << c.name;
    EXPECT_NEAR(report.peak_out, c.peak_out, 1e-4F) << c.name;
    EXPECT_EQ(report.dc, 0.0F) << c.name;
    EXPECT_EQ(clip[0], -clip[1]) << c.name;
  }
  std::vector<std::int16_t> offset(1000, 100);
  const auto report = condition_clip(offset);
  EXPECT_EQ(report, (ConditionReport{.peak_in = 0, .peak_out = 0, .dc = 100 / 32767.0F, .gain_db = 0,
                                     .applied = false}));
  EXPECT_EQ(offset, std::vector<std::int16_t>(1000, 0));
  std::vector<std::int16_t> empty;
  EXPECT_EQ(condition_clip(empty), ConditionReport{});
}

TEST(ConditionClip, AnOffsetClipNearFullScaleClampsInsteadOfWrapping) {
  std::vector<std::int16_t> clip = {-32768, -32768, -32768, 32767};
  condition_clip(clip);
  // mean ≈ -16384: the top sample would be 49151 without the clamp.
  EXPECT_EQ(clip.back(), 32767);
}

TEST(Wav, HeaderAndSamplesLittleEndian) {
  const auto empty = encode_wav_16k_mono({});
  const std::uint8_t header[] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                 16,  0,   0,   0,   1,  0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0,
                                 2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(empty, std::vector<std::uint8_t>(std::begin(header), std::end(header)));
  const std::int16_t one[] = {0x1234};
  const auto wav = encode_wav_16k_mono(one);
  ASSERT_EQ(wav.size(), 46U);
  EXPECT_EQ(wav[4], 38);
  EXPECT_EQ(wav[40], 2);
  EXPECT_EQ(wav[44], 0x34);
  EXPECT_EQ(wav[45], 0x12);
  const std::int16_t negative[] = {-2};
  const auto neg = encode_wav_16k_mono(negative);
  EXPECT_EQ(neg[44], 0xFE);
  EXPECT_EQ(neg[45], 0xFF);
}

}  // namespace
}  // namespace tavrel_lib::voice
