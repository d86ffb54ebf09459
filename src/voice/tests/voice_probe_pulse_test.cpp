// The microphone test on a PulseAudio server of the test's own: a phrase
// played into the null sink while the test records its monitor, then the
// kept clip played back into the sink, where another recorder hears it,
// and a stop that silences it.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "audio/audio_input.h"
#include "tavrel_lib/voice/voice_probe.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/pulse_server.h"

namespace tavrel_lib::voice::probe {
namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;

TEST(ProbeOnPulse, ARecordedPhraseIsKeptAndHeardWhenPlayedBack) {
  tvl_testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  const auto hello = pulse.dir() / "hello.wav";
  ASSERT_TRUE(pulse.speak_to_file("hello world", hello.string()));

  auto input = audio::create_audio_input({.backend = audio::Backend::Pulse});
  auto output = audio::create_audio_output({.backend = audio::Backend::Pulse});
  asr::AsrClients clients(asr::AsrClients::Options{.user_agent = "Tavrel/test"});
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  MicrophoneProbe probe(*input, *output, clients,
                        {.emit =
                             [&](std::string_view event, const std::string& payload) {
                               const std::lock_guard lock(mutex);
                               auto e = nlohmann::json::parse(payload);
                               e["event"] = event;
                               events.push_back(std::move(e));
                             },
                         .dictation_busy = {},
                         .read_config = {},
                         .aliases = nullptr});
  const auto seen = [&](std::string_view key, const nlohmann::json& value) {
    const std::lock_guard lock(mutex);
    return std::ranges::any_of(events, [&](const auto& e) { return e.contains(key) && e[key] == value; });
  };

  ASSERT_TRUE(probe.record(3));
  ASSERT_TRUE(eventually([&] { return seen("state", "recording"); }, 5s));
  ASSERT_TRUE(pulse.play(hello.string()));
  ASSERT_TRUE(eventually([&] { return seen("state", "recorded") || seen("state", "error"); }, 6s));
  float loudest_level = 0;
  {
    const std::lock_guard lock(mutex);
    for (const auto& e : events) {
      if (e["state"] == "recording") loudest_level = std::max(loudest_level, e["level"].get<float>());
    }
    ASSERT_EQ(events.back()["state"], "recorded") << events.back().dump();
    // The server's idle null sink sends its monitor's blocks only while
    // something plays into it, so the clip holds little more than the
    // phrase.
    EXPECT_GT(events.back()["durationMs"].get<int>(), 1000);
    EXPECT_LE(events.back()["durationMs"].get<int>(), 3000);
  }
  EXPECT_GT(loudest_level, 0.2F);  // the level rose with the phrase

  // Played back into the sink, the clip is heard on its monitor.
  const auto heard = pulse.dir() / "heard.wav";
  ASSERT_TRUE(probe.play());
  ASSERT_TRUE(eventually([&] { return seen("playing", true); }, 2s));
  pulse.run({"timeout", "2.5", "parecord", "-d", "null.monitor", "--file-format=wav", heard.string()});
  EXPECT_GT(pulse.loudest(heard.string()), 0.1);
  ASSERT_TRUE(eventually([&] { return seen("playing", false); }, 3s));

  // A stop silences it at once.
  const auto after_stop = pulse.dir() / "after-stop.wav";
  ASSERT_TRUE(probe.play());
  ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(probe.status_json())["playing"] == true; }, 2s));
  probe.stop_playback();
  std::this_thread::sleep_for(200ms);
  pulse.run({"timeout", "1.5", "parecord", "-d", "null.monitor", "--file-format=wav", after_stop.string()});
  EXPECT_LT(pulse.loudest(after_stop.string()), 0.01);
}

}  // namespace
}  // namespace tavrel_lib::voice::probe
