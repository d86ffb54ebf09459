// The sound output port: the in-memory back end keeps what it played and
// fails on request; the PulseAudio back end, pointed at a server that is
// not there, says that no output could be opened.
#include <gtest/gtest.h>

#include "audio/headless_audio.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"

namespace {

using audio::AudioError;
using audio::PcmFormat;

TEST(HeadlessAudio, KeepsEverySoundWithItsStreamAndFormat) {
  audio::HeadlessAudio output;
  const std::int16_t first[] = {0, 1200, -1200, 0};
  const std::int16_t second[] = {7, -7};
  ASSERT_TRUE(output.play("Expansion sound", first, PcmFormat{.rate = 44100, .channels = 1}));
  ASSERT_TRUE(output.play("Other", second, PcmFormat{.rate = 8000, .channels = 2}));
  const auto played = output.played();
  ASSERT_EQ(played.size(), 2U);
  EXPECT_EQ(played[0].stream, "Expansion sound");
  EXPECT_EQ(played[0].format, (PcmFormat{44100, 1}));
  EXPECT_EQ(played[0].samples, std::vector<std::int16_t>(std::begin(first), std::end(first)));
  EXPECT_EQ(played[1].stream, "Other");
  EXPECT_EQ(played[1].format, (PcmFormat{8000, 2}));
  EXPECT_EQ(played[1].samples, std::vector<std::int16_t>(std::begin(second), std::end(second)));
  EXPECT_EQ(output.calls(), 2U);
  EXPECT_EQ(output.most_at_once(), 1U);
}

TEST(HeadlessAudio, AScriptedFailureIsReturnedUntilCleared) {
  audio::HeadlessAudio output;
  const std::int16_t clip[] = {1, 2, 3};
  const AudioError refused{AudioError::Kind::NoServer, "Failed to create output stream: Connection refused"};
  output.set_failure(refused);
  EXPECT_EQ(output.play("s", clip, {}), std::unexpected(refused));
  EXPECT_EQ(output.play("s", clip, {}), std::unexpected(refused));
  EXPECT_TRUE(output.played().empty());
  output.set_failure(std::nullopt);
  EXPECT_TRUE(output.play("s", clip, {}));
  EXPECT_EQ(output.played().size(), 1U);
  EXPECT_EQ(output.calls(), 3U);
}

TEST(AudioFactory, LogsTheBackEndItPicked) {
  const struct {
    audio::Backend backend;
    const char* line;
  } cases[] = {
      {audio::Backend::Headless, "[Audio] using the in-memory output"},
      {audio::Backend::Pulse, "[Audio] using the PulseAudio server"},
  };
  for (const auto& c : cases) {
    tvl_testing::LogCapture log;
    const auto output = audio::create_audio_output({.backend = c.backend});
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(log.count(c.line), 1U) << c.line;
  }
}

TEST(PulseAudio, WithoutASoundServerNoOutputOpens) {
  tvl_testing::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:/nonexistent/tavrel-test/native");
  const auto output = audio::create_audio_output({.backend = audio::Backend::Pulse});
  const std::int16_t clip[] = {0, 100, 0};
  const auto played = output->play("Expansion sound", clip, {});
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().kind, AudioError::Kind::NoServer);
  EXPECT_TRUE(played.error().text().starts_with("Failed to create output stream: ")) << played.error().text();
  EXPECT_GT(played.error().text().size(), std::string_view("Failed to create output stream: ").size());
}

}  // namespace
