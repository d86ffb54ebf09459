// The microphone recorder on the scripted sound input: what a start
// answers for each kind of device, the audio it collects in each sample
// format, the failures it reports after the start, and how long a start
// and a drop may take.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/headless_audio_input.h"
#include "tavrel_lib/voice/recorder.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;
using audio::InputConfig;
using audio::SampleFormat;
using Script = audio::HeadlessAudioInput::Script;

struct Rig {
  audio::HeadlessAudioInput input;
  std::shared_ptr<SharedPcmBuffer> buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::dictation_cap());
  std::shared_ptr<std::vector<float>> levels = std::make_shared<std::vector<float>>();
  std::shared_ptr<const LevelCallback> on_level =
      std::make_shared<const LevelCallback>([levels = levels](float level) { levels->push_back(level); });

  auto start() { return MicrophoneRecorder::start(input, buffer, on_level); }
  std::vector<std::int16_t> samples() {
    std::lock_guard lock(buffer->mutex);
    return buffer->buffer.clone_samples();
  }
};

using tvl_testing::eventually;

TEST(RecorderErrors, ClassifiedFromTheLibrarysText) {
  const struct {
    std::string_view text;
    RecorderError error;
  } cases[] = {
      {"Permission denied", {RecorderError::Kind::PermissionDenied, "Permission denied"}},
      {"Not Authorized to record", {RecorderError::Kind::PermissionDenied, "Not Authorized to record"}},
      {"process is not trusted", {RecorderError::Kind::PermissionDenied, "process is not trusted"}},
      {"the device was UNPLUGGED", RecorderError::no_input_device()},
      {"device unplugged, access denied", RecorderError::no_input_device()},
      {"No Default Input Device available", RecorderError::no_input_device()},
      {"Connection refused", RecorderError::other("Connection refused")},
  };
  for (const auto& c : cases) EXPECT_EQ(recorder::classify_device_error(c.text), c.error) << c.text;
  EXPECT_EQ(RecorderError::no_input_device().text(), "no input device");
}

TEST(Recorder, AStartThatCannotRecordSaysWhy) {
  const InputConfig stereo{.channels = 2, .rate = 48000, .format = SampleFormat::F32};
  const struct {
    const char* name;
    Script script;
    std::string text;
  } cases[] = {
      {"no device", {}, "no input device"},
      {"zero channels", {.device = InputConfig{.channels = 0}}, "zero channels"},
      {"F64", {.device = InputConfig{.format = SampleFormat::F64}}, "unsupported sample format: F64"},
      {"I64", {.device = InputConfig{.format = SampleFormat::I64}}, "unsupported sample format: I64"},
      {"U32", {.device = InputConfig{.format = SampleFormat::U32}}, "unsupported sample format: U32"},
      {"U64", {.device = InputConfig{.format = SampleFormat::U64}}, "unsupported sample format: U64"},
      {"configuration refused",
       {.device = stereo, .config_error = "Permission denied"},
       "microphone permission denied: Permission denied"},
      {"build on a lost device", {.device = stereo, .build_error = "device not available"}, "no input device"},
      {"play is never classified",
       {.device = stereo, .play_error = "permission denied"},
       "play: permission denied"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.input.set_script(c.script);
    const auto started = rig.start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().text(), c.text) << c.name;
    EXPECT_EQ(rig.input.open_streams(), 0U) << c.name;  // nothing left open
  }
}

template <class T>
std::vector<std::int16_t> record_one_block(SampleFormat format, unsigned channels, std::vector<T> block) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = channels, .rate = 16000, .format = format}});
  auto recorder = rig.start();
  EXPECT_TRUE(recorder);
  if (!recorder) return {};
  EXPECT_TRUE(rig.input.deliver_samples(std::span<const T>(block)));
  return rig.samples();
}

TEST(Recorder, EachAcceptedFormatReachesTheBufferAtFullScale) {
  EXPECT_EQ(record_one_block<std::int16_t>(SampleFormat::I16, 1, {-32768, 32767, 0, 16384}),
            (std::vector<std::int16_t>{-32767, 32767, 0, 16384}));
  EXPECT_EQ(record_one_block<std::uint8_t>(SampleFormat::U8, 1, {0, 255, 128}),
            (std::vector<std::int16_t>{-32767, 32511, 0}));
  EXPECT_EQ(record_one_block<std::int8_t>(SampleFormat::I8, 1, {-128, 127, 0}),
            (std::vector<std::int16_t>{-32767, 32767, 0}));
  EXPECT_EQ(record_one_block<std::int32_t>(SampleFormat::I32, 1, {INT32_MIN, INT32_MAX, 1 << 30}),
            (std::vector<std::int16_t>{-32767, 32767, 16383}));
  EXPECT_EQ(record_one_block<std::uint16_t>(SampleFormat::U16, 1, {0, 65535, 32768}),
            (std::vector<std::int16_t>{-32767, 32766, 0}));
  EXPECT_EQ(record_one_block<float>(SampleFormat::F32, 2, {0.5F, -0.5F, 1.0F, 1.0F}),
            (std::vector<std::int16_t>{0, 32767}));
  // A block beyond the room reserved loses its tail, in whole frames.
  const auto cut = record_one_block<std::int16_t>(SampleFormat::I16, 2, std::vector<std::int16_t>(70'000, 100));
  EXPECT_EQ(cut.size(), 32'768U);
}

TEST(Recorder, CollectsSixteenKilohertzAndReportsEachBlocksLevel) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 2, .rate = 48000, .format = SampleFormat::F32}});
  auto recorder = rig.start();
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_TRUE(rig.input.playing());
  std::vector<float> block;
  for (int i = 0; i < 480; ++i) {
    const float x = 0.1F * std::sin(2.0F * 3.14159265F * 440.0F * static_cast<float>(i) / 48000.0F);
    block.push_back(x);
    block.push_back(x);
  }
  for (int b = 0; b < 50; ++b) ASSERT_TRUE(rig.input.deliver_samples(std::span<const float>(block)));
  EXPECT_EQ(rig.samples().size(), 50U * 160U);
  ASSERT_EQ(rig.levels->size(), 50U);
  EXPECT_NEAR(rig.levels->back(), 0.283F, 0.01F);
  EXPECT_FALSE((*recorder)->try_receive_error());
  recorder->reset();
  EXPECT_EQ(rig.input.open_streams(), 0U);
  EXPECT_FALSE(rig.input.deliver_samples(std::span<const float>(block)));
}

TEST(Recorder, AStreamErrorReachesTheOwnerAndTheRecordingGoesOn) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16}});
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(rig.input.fail("Connection terminated"));
  EXPECT_EQ((*recorder)->try_receive_error(), RecorderError::other("stream: Connection terminated"));
  EXPECT_FALSE((*recorder)->try_receive_error());
  const std::int16_t block[] = {5, 6};
  EXPECT_TRUE(rig.input.deliver_samples(std::span<const std::int16_t>(block)));
  EXPECT_EQ(rig.samples().size(), 2U);
}

TEST(Recorder, TheWatchdogReportsADeviceThatNeverDelivers) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16}});
  const auto started_at = std::chrono::steady_clock::now();
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  std::optional<RecorderError> error;
  ASSERT_TRUE(eventually([&] { return (error = (*recorder)->try_receive_error()).has_value(); }, 8000ms));
  const auto after = std::chrono::steady_clock::now() - started_at;
  EXPECT_EQ(*error, RecorderError::other("no audio callback within 5s"));
  EXPECT_GE(after, 5900ms);
  EXPECT_LT(after, 7500ms);
  // One report only; the stream still plays.
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE((*recorder)->try_receive_error());
  EXPECT_TRUE(rig.input.playing());
}

TEST(Recorder, TheWatchdogReportsADeviceThatFallsSilent) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16}});
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  const std::vector<std::int16_t> block(160, 1);
  // Blocks every 10 ms for two seconds, then none.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(rig.input.deliver_samples(std::span<const std::int16_t>(block)));
    std::this_thread::sleep_for(10ms);
  }
  std::optional<RecorderError> error;
  ASSERT_TRUE(eventually([&] { return (error = (*recorder)->try_receive_error()).has_value(); }, 6000ms));
  ASSERT_TRUE(error->message.starts_with("audio callback silent for ")) << error->message;
  ASSERT_TRUE(error->message.ends_with("ms"));
  const auto silent = std::stoi(error->message.substr(std::string_view("audio callback silent for ").size()));
  EXPECT_GT(silent, 3000);
  EXPECT_LT(silent, 4500);  // the first watchdog cycle past 3000 ms
}

TEST(Recorder, AStartTheDeviceDoesNotAnswerEndsAfterEightSecondsAndABoundedWait) {
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16},
                        .device_delay = 11'000ms});
  const auto asked = std::chrono::steady_clock::now();
  tvl_testing::LogCapture log;
  const auto started = rig.start();
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), RecorderError::other("recorder start timeout"));
  // Eight seconds for the device, two at most for the thread stuck in the
  // library: never as long as the library holds it.
  EXPECT_GE(took, 8000ms);
  EXPECT_LT(took, 10'500ms);
  EXPECT_EQ(log.count("[voice] recorder join timed out"), 1U);
  // The thread, once the device answered, stopped without recording.
  std::this_thread::sleep_until(asked + 11'500ms);
  EXPECT_EQ(rig.input.open_streams(), 0U);
  EXPECT_FALSE(rig.input.playing());
  EXPECT_TRUE(rig.samples().empty());
}

TEST(Recorder, ADropWaitsAtMostTwoSeconds) {
  {
    Rig rig;
    rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16}});
    auto recorder = rig.start();
    ASSERT_TRUE(recorder);
    const auto asked = std::chrono::steady_clock::now();
    recorder->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    EXPECT_EQ(rig.input.open_streams(), 0U);
  }
  Rig rig;
  rig.input.set_script({.device = InputConfig{.channels = 1, .rate = 16000, .format = SampleFormat::I16},
                        .release_delay = 3000ms});
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  tvl_testing::LogCapture log;
  const auto asked = std::chrono::steady_clock::now();
  recorder->reset();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(log.count("[voice] recorder join timed out"), 1U);
  // The thread left behind still ends, once the library lets it go.
  EXPECT_TRUE(eventually([&] { return rig.input.open_streams() == 0; }, 3000ms));
  std::this_thread::sleep_for(100ms);
}

TEST(MicrophoneAccess, GrantedWhereACaptureSourceExists) {
  audio::HeadlessAudioInput input;
  MicrophoneAccess access(input);
  tvl_testing::LogCapture log;
  EXPECT_EQ(access.permission(), tvl_models::MicrophonePermission::kNoDevice);
  input.set_script({.device = InputConfig{}});
  EXPECT_EQ(access.permission(), tvl_models::MicrophonePermission::kGranted);
  EXPECT_EQ(log.count("[voice] microphone permission: "), 1U);
}

}  // namespace
}  // namespace tavrel_lib::voice
