// The dictation audio path without a device: the anti-alias filter, the
// conversion to 16 kHz mono, the bounded buffer, the silence auto-stop,
// the conditioning of a clip and its WAV form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <set>

#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/lowpass.h"
#include "tavrel_lib/voice/pcm_buffer.h"
#include "tavrel_lib/voice/pcm_normalizer.h"
#include "tavrel_lib/voice/silence.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;

TEST(Lowpass, TapCountsFollowTheRateAndTheTapsAreSymmetricWithUnityGain) {
  const struct {
    std::uint32_t rate;
    std::size_t taps;
  } cases[] = {{22050, 55}, {24000, 59}, {32000, 79}, {44100, 109}, {48000, 117}, {65436, 161}, {96000, 161}};
  for (const auto& c : cases) {
    const auto taps = lowpass::design(c.rate, 7200.0F, 60.0F, 1500.0F);
    ASSERT_EQ(taps.size(), c.taps) << c.rate;
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-5) << c.rate;
    for (std::size_t i = 0; i < taps.size() / 2; ++i) EXPECT_FLOAT_EQ(taps[i], taps[taps.size() - 1 - i]) << c.rate;
    // The middle tap carries the most weight.
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), static_cast<long>(taps.size() / 2));
  }
  // A filter too short to matter still has three taps.
  EXPECT_EQ(lowpass::design(48000, 7200.0F, 8.0F, 1500.0F).size(), 3U);
}

TEST(Lowpass, AtOrBelow16kHzSamplesPassUnchanged) {
  for (const std::uint32_t rate : {8000U, 16000U}) {
    auto filter = StreamingLowpass::for_rate(rate);
    EXPECT_TRUE(filter.empty());
    EXPECT_EQ(filter.push(0.25F), 0.25F);
    EXPECT_EQ(filter.push(-0.75F), -0.75F);
  }
}

TEST(Lowpass, PassesASteadyLevelAndStopsAToneAboveTheCutoff) {
  auto steady = StreamingLowpass::for_rate(48000);
  float y = 0;
  for (int i = 0; i < 400; ++i) y = steady.push(0.5F);
  EXPECT_NEAR(y, 0.5F, 1e-5F);

  auto tone = StreamingLowpass::for_rate(48000);
  float peak = 0;
  for (int i = 0; i < 4800; ++i) {
    const float x = std::sin(2.0F * std::numbers::pi_v<float> * 12000.0F * static_cast<float>(i) / 48000.0F);
    const float out = tone.push(x);
    if (i > 400) peak = std::max(peak, std::fabs(out));
  }
  EXPECT_LT(peak, 0.002F);  // 60 dB down
}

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

TEST(PcmNormalizer, FortyEightKilohertzBlocksCarryTheirReadPosition) {
  // 480 frames: every third frame, nothing carried.
  {
    auto n = PcmNormalizer::for_input_rate(48000);
    std::vector<std::int16_t> out;
    ASSERT_TRUE(n.process_into(constant_block(480, 0.25F), 1, 48000, out));
    EXPECT_EQ(out.size(), 160U);
    EXPECT_EQ(n.src_pos(), 0.0);
  }
  // 481 frames: the carried position cycles 0, 2, 1, 0 and the blocks
  // give 161, 160, 160.
  auto n = PcmNormalizer::for_input_rate(48000);
  const double positions[] = {2, 1, 0, 2, 1, 0};
  const std::size_t counts[] = {161, 160, 160, 161, 160, 160};
  for (int b = 0; b < 6; ++b) {
    std::vector<std::int16_t> out;
    ASSERT_TRUE(n.process_into(constant_block(481, 0.25F), 1, 48000, out));
    EXPECT_EQ(out.size(), counts[b]) << b;
    EXPECT_EQ(n.src_pos(), positions[b]) << b;
  }
}

TEST(PcmNormalizer, At44100TheOutputAveragesTheExactRatio) {
  auto n = PcmNormalizer::for_input_rate(44100);
  std::size_t total = 0;
  std::set<std::size_t> sizes;
  constexpr int kBlocks = 441;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<std::int16_t> out;
    ASSERT_TRUE(n.process_into(constant_block(1000, 0.1F), 1, 44100, out));
    sizes.insert(out.size());
    total += out.size();
  }
  EXPECT_EQ(sizes, (std::set<std::size_t>{362, 363}));
  EXPECT_NEAR(static_cast<double>(total), kBlocks * 1000.0 * 16000.0 / 44100.0, 1.0);
}

TEST(PcmNormalizer, ABlockBeyondTheReadPositionGivesNothingYetFeedsTheFilter) {
  // Two frames at 48 kHz: the first is read and the carried position (1)
  // lies past the next block of one frame, a click that nothing reads.
  auto n = PcmNormalizer::for_input_rate(48000);
  std::vector<std::int16_t> out;
  ASSERT_TRUE(n.process_into(constant_block(2, 0.0F), 1, 48000, out));
  EXPECT_EQ(n.src_pos(), 1.0);
  EXPECT_FALSE(n.process_into(constant_block(1, 1.0F), 1, 48000, out));
  EXPECT_EQ(out.size(), 1U);
  EXPECT_EQ(n.src_pos(), 0.0);
  // The click still entered the history: 58 frames on it meets the
  // middle tap.
  out.clear();
  ASSERT_TRUE(n.process_into(constant_block(120, 0.0F), 1, 48000, out));
  auto reference = StreamingLowpass::for_rate(48000);
  reference.push(0.0F);
  reference.push(0.0F);
  float expected = reference.push(1.0F);
  for (int i = 0; i < 58; ++i) expected = reference.push(0.0F);
  ASSERT_GT(out.size(), 19U);
  EXPECT_EQ(out[19], static_cast<std::int16_t>(expected * 32767.0F));
  EXPECT_GT(out[19], 5000);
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
