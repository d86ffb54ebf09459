// The expansion sound: the clip itself, requests that overlap playing one
// after the other, failures that never reach the caller, and one error
// line per sound where no sound server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/headless_audio.h"
#include "keyboard_test_support.h"
#include "expansion_sound.h"
#include "tvl_testing/scoped_env.h"

namespace tavrel_lib::keyboard::sound {
namespace {

using namespace std::chrono_literals;

// Waits (without asserting how long it takes) until every request ended.
bool settled(const SoundPlayer& player) {
  for (int i = 0; i < 2000 && player.pending_sounds() != 0; ++i) std::this_thread::sleep_for(5ms);
  return player.pending_sounds() == 0;
}

// A sound output in memory that takes a moment to play, so that requests
// overlapping in time would show as plays at once.
std::unique_ptr<audio::HeadlessAudio> slow_output() {
  auto output = std::make_unique<audio::HeadlessAudio>();
  output->set_play_time(2ms);
  return output;
}

TEST(ExpansionClip, AShortChimeThatStartsAndEndsInSilence) {
  const auto clip = expansion_clip();
  const double seconds = static_cast<double>(clip.size()) / kSampleRate;
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 0.7);
  const auto loudest = std::ranges::max(clip, {}, [](std::int16_t v) { return std::abs(v); });
  EXPECT_GT(std::abs(loudest), 8000);   // audible
  EXPECT_LT(std::abs(loudest), 16000);  // far from clipping
  // No click at either end.
  EXPECT_LT(std::abs(clip.front()), 200);
  EXPECT_EQ(clip.back(), 0);
}

TEST(SoundPlayer, RequestsPlayOneAfterAnotherAndAllEnd) {
  auto output = slow_output();
  auto& headless = *output;
  SoundPlayer player(std::move(output));
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&player] {
      player.play_expansion_sound();
      player.play_expansion_sound();
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_TRUE(settled(player));
  const auto played = headless.played();
  ASSERT_EQ(played.size(), 8U);
  EXPECT_EQ(headless.most_at_once(), 1U);
  const std::vector<std::int16_t> clip(expansion_clip().begin(), expansion_clip().end());
  for (const auto& sound : played) {
    EXPECT_EQ(sound.stream, "Expansion sound");
    EXPECT_EQ(sound.format, (audio::PcmFormat{.rate = kSampleRate, .channels = 1}));
    EXPECT_EQ(sound.samples, clip);
  }
}

TEST(SoundPlayer, FailuresAreLoggedOncePerRequestAndNeverReachTheCaller) {
  const struct {
    audio::AudioError error;
    std::string line;
    bool error_level;
  } cases[] = {
      {{audio::AudioError::Kind::NoServer, "Failed to create output stream: Connection refused"},
       "[Sound] Failed to play: Failed to create output stream: Connection refused", true},
      {{audio::AudioError::Kind::Failed, "Failed to play audio: Broken pipe"},
       "[Sound] Failed to play: Failed to play audio: Broken pipe", true},
  };
  for (const auto& c : cases) {
    test::LogLines log;
    auto output = slow_output();
    output->set_failure(c.error);
    SoundPlayer player(std::move(output));
    player.play_expansion_sound();
    player.play_expansion_sound();
    ASSERT_TRUE(settled(player));
    player.shutdown();
    const auto lines = log.with("[Sound]");
    ASSERT_EQ(lines.size(), 2U) << c.line;
    for (const auto& line : lines) {
      EXPECT_NE(line.find(c.line), std::string::npos) << line;
      EXPECT_NE(line.find(c.error_level ? "[ERROR]" : "[DEBUG]"), std::string::npos) << line;
    }
  }
}

TEST(SoundPlayer, AfterShutdownRequestsAreDropped) {
  auto output = std::make_unique<audio::HeadlessAudio>();
  auto& headless = *output;
  SoundPlayer player(std::move(output));
  player.shutdown();
  player.play_expansion_sound();
  EXPECT_EQ(player.pending_sounds(), 0U);
  EXPECT_EQ(headless.calls(), 0U);
}

// The real output, pointed at a server that is not there.
TEST(PulseOutput, WithoutASoundServerEachRequestLogsOneErrorLine) {
  tvl_testing::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:/nonexistent/tavrel-test/native");
  test::LogLines log;
  SoundPlayer player(audio::create_audio_output({.backend = audio::Backend::Pulse}));
  player.play_expansion_sound();
  ASSERT_TRUE(settled(player));
  player.shutdown();
  const auto lines = log.with("[Sound]");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("[ERROR]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("[Sound] Failed to play: Failed to create output stream: "), std::string::npos) << lines[0];
  EXPECT_EQ(player.pending_sounds(), 0U);
}

}  // namespace
}  // namespace tavrel_lib::keyboard::sound
