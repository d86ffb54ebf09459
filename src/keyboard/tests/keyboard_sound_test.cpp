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

// Without a sound server every expansion fails alike: the reason is an
// error once, then a debug line; another reason, or the same after a sound
// played, is an error again. Nothing reaches the caller.
TEST(SoundPlayer, AFailureIsAnErrorOnceWhileItLasts) {
  const audio::AudioError no_server{audio::AudioError::Kind::NoServer, "Failed to create output stream: Connection refused"};
  const audio::AudioError broken{audio::AudioError::Kind::Failed, "Failed to play audio: Broken pipe"};
  test::LogLines log;
  auto output = std::make_unique<audio::HeadlessAudio>();
  auto& headless = *output;
  SoundPlayer player(std::move(output));
  const auto play = [&](std::optional<audio::AudioError> failure) {
    headless.set_failure(std::move(failure));
    player.play_expansion_sound();
    ASSERT_TRUE(settled(player));
  };
  play(no_server);
  play(no_server);
  play(no_server);
  play(broken);
  play(std::nullopt);
  play(broken);
  player.shutdown();
  const auto lines = log.with("[Sound]");
  const std::vector<std::pair<const char*, const audio::AudioError*>> expected = {
      {"[ERROR]", &no_server}, {"[DEBUG]", &no_server}, {"[DEBUG]", &no_server}, {"[ERROR]", &broken}, {"[ERROR]", &broken}};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("[Sound] Failed to play: " + expected[i].second->message), std::string::npos) << lines[i];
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
