// The sound output port: the in-memory back end keeps what it played and
// fails on request; the PulseAudio back end, pointed at a server that is
// not there, says that no output could be opened.
#include <gtest/gtest.h>

#include "audio/headless_audio.h"
#include "audio/headless_audio_input.h"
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

TEST(HeadlessAudioInput, ScriptedDevicesStreamsAndErrors) {
  audio::HeadlessAudioInput input;
  EXPECT_EQ(input.default_device(), nullptr);
  const audio::InputConfig config{.channels = 2, .rate = 44100, .format = audio::SampleFormat::I16};
  input.set_script({.device = config});
  auto device = input.default_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->default_config(), config);
  std::vector<std::int16_t> received;
  std::vector<std::string> errors;
  auto stream = device->build_stream(
      config,
      [&](std::span<const std::byte> bytes) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data());
        received.insert(received.end(), samples, samples + bytes.size() / 2);
      },
      [&](std::string_view message) { errors.emplace_back(message); });
  ASSERT_TRUE(stream);
  const std::int16_t block[] = {1, -1, 2, -2};
  EXPECT_FALSE(input.deliver_samples(std::span<const std::int16_t>(block)));  // not playing yet
  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(input.deliver_samples(std::span<const std::int16_t>(block)));
  EXPECT_TRUE(input.fail("gone"));
  ASSERT_TRUE((*stream)->pause());
  EXPECT_FALSE(input.deliver_samples(std::span<const std::int16_t>(block)));
  EXPECT_EQ(received, (std::vector<std::int16_t>{1, -1, 2, -2}));
  EXPECT_EQ(errors, std::vector<std::string>{"gone"});
  EXPECT_EQ(input.open_streams(), 1U);
  stream->reset();
  EXPECT_EQ(input.open_streams(), 0U);
  EXPECT_FALSE(input.fail("after"));

  input.set_script({.device = config, .config_error = "busy", .build_error = "refused", .play_error = "no"});
  device = input.default_device();
  EXPECT_EQ(device->default_config(), std::unexpected(std::string("busy")));
  EXPECT_EQ(device->build_stream(config, {}, {}).error(), "refused");
}

TEST(PulseAudioInput, WithoutASoundServerThereIsNoDevice) {
  tvl_testing::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:/nonexistent/tavrel-test/native");
  tvl_testing::LogCapture log;
  const auto input = audio::create_audio_input({.backend = audio::Backend::Pulse});
  EXPECT_EQ(input->default_device(), nullptr);
  EXPECT_EQ(log.count("[Audio] no sound server answers: no capture device"), 1U);
}

TEST(SampleFormats, NamesAndSizes) {
  using audio::SampleFormat;
  const struct {
    SampleFormat format;
    std::string_view name;
    std::size_t size;
  } cases[] = {{SampleFormat::I8, "I8", 1},   {SampleFormat::I16, "I16", 2}, {SampleFormat::I32, "I32", 4},
               {SampleFormat::I64, "I64", 8}, {SampleFormat::U8, "U8", 1},   {SampleFormat::U16, "U16", 2},
               {SampleFormat::U32, "U32", 4}, {SampleFormat::U64, "U64", 8}, {SampleFormat::F32, "F32", 4},
               {SampleFormat::F64, "F64", 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(audio::to_string(c.format), c.name);
    EXPECT_EQ(audio::sample_size(c.format), c.size) << c.name;
  }
}

}  // namespace
