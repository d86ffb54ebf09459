// The microphone recorder on a real PulseAudio server of the test's own:
// a null sink whose monitor is the default source, a spoken phrase played
// into it, recorded, stopped by the silence after it, conditioned and
// written as a WAV file that another program reads.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "audio/audio_input.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/recorder.h"
#include "tavrel_lib/voice/silence.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/pulse_server.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;

using tvl_testing::read_file;

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pulse_.ready()) << pulse_.log(); }

  int run(const std::vector<std::string>& argv, const std::string& output = {}) { return pulse_.run(argv, output); }

  tvl_testing::PulseServer pulse_;
  const tvl_testing::TempDir& dir_ = pulse_.dir();
};

TEST_F(PulseServer, SpeechPlayedIntoTheSourceIsRecordedUntilTheSilenceAfterIt) {
  ASSERT_EQ(run({"espeak-ng", "-w", (dir_ / "hello.wav").string(), "hello world"}), 0);
  auto input = audio::create_audio_input({.backend = audio::Backend::Pulse});
  MicrophoneAccess access(*input);
  EXPECT_EQ(access.permission(), tvl_models::MicrophonePermission::kGranted);

  struct Watch {
    std::mutex mutex;
    SilenceAutoStop stop{1s, std::chrono::steady_clock::now()};
    std::optional<AutoStopReason> reason;
    float loudest = 0;
  };
  auto watch = std::make_shared<Watch>();
  auto buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::dictation_cap());
  auto on_level = std::make_shared<const LevelCallback>([watch](float level) {
    std::lock_guard lock(watch->mutex);
    watch->loudest = std::max(watch->loudest, level);
    if (!watch->reason) watch->reason = watch->stop.on_level(std::chrono::steady_clock::now(), level);
  });
  auto recorder = MicrophoneRecorder::start(*input, buffer, on_level);
  ASSERT_TRUE(recorder) << recorder.error().text();
  ASSERT_EQ(run({"paplay", "-d", "null", (dir_ / "hello.wav").string()}), 0);
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(watch->mutex);
        return watch->reason.has_value();
      },
      5s));
  recorder->reset();
  {
    std::lock_guard lock(watch->mutex);
    EXPECT_EQ(watch->reason, AutoStopReason::SilenceAfterSpeech);
    EXPECT_GT(watch->loudest, 0.2F);
  }

  auto clip = [&] {
    std::lock_guard lock(buffer->mutex);
    return buffer->buffer.clone_samples();
  }();
  // The phrase lasts about a second; the recording holds it and the
  // silence after it, not much more.
  EXPECT_GT(clip.size(), 16000U);
  EXPECT_LT(clip.size(), 16000U * 6);
  const auto report = condition_clip(clip);
  EXPECT_GT(report.peak_in, 0.05F);
  const auto wav = encode_wav_16k_mono(clip);
  {
    std::ofstream out(dir_ / "clip.wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  ASSERT_EQ(run({"sox", "--i", (dir_ / "clip.wav").string()}, (dir_ / "info.txt").string()), 0);
  const std::string info = read_file(dir_ / "info.txt");
  EXPECT_TRUE(std::regex_search(info, std::regex("Channels\\s*:\\s*1\\b"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Sample Rate\\s*:\\s*16000\\b"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Precision\\s*:\\s*16-bit"))) << info;
  ASSERT_EQ(run({"sox", (dir_ / "clip.wav").string(), "-n", "stat"}, (dir_ / "stat.txt").string()), 0);
  const std::string stat = read_file(dir_ / "stat.txt");
  std::smatch highest;
  std::smatch lowest;
  ASSERT_TRUE(std::regex_search(stat, highest, std::regex("Maximum amplitude:\\s*([-0-9.]+)"))) << stat;
  ASSERT_TRUE(std::regex_search(stat, lowest, std::regex("Minimum amplitude:\\s*([-0-9.]+)"))) << stat;
  const double peak = std::max(std::stod(highest[1]), -std::stod(lowest[1]));
  EXPECT_NEAR(peak, report.peak_out, 0.001) << stat;
  EXPECT_GT(peak, 0.2) << stat;
}

TEST(PulseWithoutServer, NoServerIsNoDevice) {
  tvl_testing::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:/nonexistent/tavrel-test/native");
  auto input = audio::create_audio_input({.backend = audio::Backend::Pulse});
  MicrophoneAccess access(*input);
  EXPECT_EQ(access.permission(), tvl_models::MicrophonePermission::kNoDevice);
  auto buffer = std::make_shared<SharedPcmBuffer>(PcmBuffer::dictation_cap());
  const auto started = MicrophoneRecorder::start(*input, buffer, std::make_shared<const LevelCallback>());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), RecorderError::no_input_device());
}

}  // namespace
}  // namespace tavrel_lib::voice
