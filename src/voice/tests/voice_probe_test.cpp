// The microphone test over the scripted sound input and the in-memory
// output: the score, the test's length and end, cancelling, the kept clip,
// playback generations, and transcription and the provider test against a
// fake speech service on 127.0.0.1.
#include "tavrel_lib/voice/voice_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/headless_audio.h"
#include "audio/headless_audio_input.h"
#include "tavrel_lib/voice/voice_tools.h"
#include "tvl_testing/eventually.h"
#include "tvl_models/json/io.h"
#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::voice::probe {
namespace {

using namespace std::chrono_literals;
using tvl_testing::eventually;
using Clock = std::chrono::steady_clock;

TEST(ProbeScore, CharacterErrorRateOverNormalisedText) {
  const std::string long_ref = std::string(2000, 'a') + "bbb";
  const std::string long_hyp(2000, 'a');
  const struct {
    const char* expected;
    const char* hypothesis;
    std::uint32_t distance, ref_chars, hyp_chars;
    float cer, accuracy;
  } cases[] = {
      {"Hello, world!", "hello world", 0, 10, 10, 0, 1},
      {"Hello, world.", "", 10, 10, 0, 1, 0},
      {"今天天气很好。", "今天天气很好", 0, 6, 6, 0, 1},
      {"今天天气很好", "今天天气不好", 1, 6, 6, 1.0F / 6, 5.0F / 6},
      {"abc", "abcdefg", 4, 3, 7, 4.0F / 3, 0},
      {"", "abc", 3, 0, 3, 1, 0},
      {"", "", 0, 0, 0, 0, 1},
      // Full lower-casing: a capital dotted I is two characters.
      {"\xC4\xB0", "i\xCC\x87", 0, 2, 2, 0, 1},
      // The en dash and corner brackets count; the em dash and quotes do not.
      {"a\xE2\x80\x93" "b", "ab", 1, 3, 2, 1.0F / 3, 2.0F / 3},
      {"\xE3\x80\x8C" "a\xE3\x80\x8D", "a", 2, 3, 1, 2.0F / 3, 1.0F / 3},
      {"\xE2\x80\x9C" "a\xE2\x80\x94" "b\xE2\x80\x9D", "ab", 0, 2, 2, 0, 1},
      // Only the first 2,000 characters count.
      {long_ref.c_str(), long_hyp.c_str(), 0, 2000, 2000, 0, 1},
  };
  for (const auto& c : cases) {
    const Score s = score(c.expected, c.hypothesis);
    EXPECT_EQ(s.distance, c.distance) << c.expected << " / " << c.hypothesis;
    EXPECT_EQ(s.ref_chars, c.ref_chars) << c.expected;
    EXPECT_EQ(s.hyp_chars, c.hyp_chars) << c.expected;
    EXPECT_FLOAT_EQ(s.cer, c.cer) << c.expected;
    EXPECT_FLOAT_EQ(s.accuracy, c.accuracy) << c.expected;
  }
  EXPECT_EQ(to_json_text(score("abc", "abcdefg")),
            R"({"accuracy":0.0,"cer":1.3333334,"distance":4,"refChars":3,"hypChars":7})");
}

TEST(ProbeScore, TheLongestTextsScoreInTwoRows) {
  std::string a;
  std::string b;
  for (int i = 0; i < 2500; ++i) {
    a += static_cast<char>('a' + i % 26);
    b += static_cast<char>('a' + (i * 7) % 26);
  }
  const Score s = score(a, b);
  EXPECT_EQ(s.ref_chars, 2000U);
  EXPECT_EQ(s.hyp_chars, 2000U);
  EXPECT_GT(s.distance, 0U);
  EXPECT_LE(s.distance, 2000U);
}

TEST(ProbeLength, ClampedToTwoToThirtySeconds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {7, 7}, {30, 30}, {45, 30}};
  for (const auto& [asked, got] : cases) EXPECT_EQ(clamp_seconds(asked), got) << asked;
}

// A probe over a scripted 16 kHz mono microphone and the in-memory output,
// its events kept in order.
class Probe : public ::testing::Test {
 protected:
  Probe() {
    input_.set_script({.device = audio::InputConfig{.channels = 1, .rate = 16000, .format = audio::SampleFormat::I16}});
  }

  MicrophoneProbe& make(MicrophoneProbe::Timing timing = {}) {
    probe_ = std::make_unique<MicrophoneProbe>(
        input_, output_, clients_,
        MicrophoneProbe::Ports{
            .emit =
                [this](std::string_view event, const std::string& payload) {
                  const std::lock_guard lock(mutex_);
                  events_.emplace_back(std::string(event), nlohmann::json::parse(payload));
                },
            .dictation_busy = [this] { return dictating_.load(); },
            .read_config = [this]() -> std::optional<tvl_models::Config> {
              const std::lock_guard lock(mutex_);
              return config_;
            },
            .aliases = nullptr,
        },
        timing);
    return *probe_;
  }

  // The payloads of `event` so far.
  std::vector<nlohmann::json> events(std::string_view event) {
    const std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  // The states of "voice:probe" other than "recording".
  std::vector<std::string> outcomes() {
    std::vector<std::string> out;
    for (const auto& e : events("voice:probe")) {
      if (e["state"] != "recording") out.push_back(e["state"]);
    }
    return out;
  }
  bool ended() { return !outcomes().empty(); }

  // Hands `seconds` of a 440 Hz tone to the stream in 100 ms blocks, one
  // block every `pace`.
  void deliver(double seconds, std::chrono::milliseconds pace = 0ms) {
    const auto blocks = static_cast<int>(seconds * 10);
    for (int b = 0; b < blocks; ++b) {
      std::vector<std::int16_t> block(1600);
      for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
      }
      if (!input_.deliver_samples(std::span<const std::int16_t>(block))) return;
      if (pace > 0ms) std::this_thread::sleep_for(pace);
    }
  }

  void record_and_keep(std::uint32_t seconds) {
    {
      const std::lock_guard lock(mutex_);
      events_.clear();
    }
    ASSERT_TRUE(probe_->record(seconds));
    ASSERT_TRUE(eventually([&] { return input_.playing(); }, 2s));
    deliver(seconds);
    ASSERT_TRUE(eventually([&] { return ended(); }, 5s));
    ASSERT_EQ(outcomes().back(), "recorded");
  }

  audio::HeadlessAudioInput input_;
  audio::HeadlessAudio output_;
  asr::AsrClients clients_{asr::AsrClients::Options{.user_agent = "Tavrel/test"}};
  std::atomic<bool> dictating_{false};
  std::mutex mutex_;
  std::optional<tvl_models::Config> config_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::unique_ptr<MicrophoneProbe> probe_;  // last: it goes first
};

TEST_F(Probe, AFullBufferEndsTheTestAndKeepsTheConditionedClip) {
  auto& probe = make();
  EXPECT_EQ(probe.status_json(),
            R"({"recording":false,"transcribing":false,"hasAudio":false,"playing":false,"durationMs":0,"condition":null})");
  const auto started = Clock::now();
  ASSERT_TRUE(probe.record(0));  // two seconds
  EXPECT_EQ(probe.record(5).error(), "busy");
  EXPECT_EQ(nlohmann::json::parse(probe.status_json())["recording"], true);
  ASSERT_TRUE(eventually([&] { return input_.playing(); }, 2s));
  deliver(3);  // more than fits
  ASSERT_TRUE(eventually([&] { return ended(); }, 5s));
  EXPECT_LT(Clock::now() - started, 2s);  // the full buffer, not the clock, ended it

  ASSERT_EQ(outcomes(), std::vector<std::string>{"recorded"});
  const auto recorded = events("voice:probe").back();
  EXPECT_EQ(recorded["durationMs"], 2000);
  EXPECT_EQ(recorded["condition"]["gainApplied"], false);
  const auto status = nlohmann::json::parse(probe.status_json());
  EXPECT_EQ(status["hasAudio"], true);
  EXPECT_EQ(status["recording"], false);
  EXPECT_EQ(status["durationMs"], 2000);
  EXPECT_EQ(status["condition"], recorded["condition"]);
  EXPECT_EQ(input_.open_streams(), 0U);  // the microphone is closed again
}

TEST_F(Probe, ASlowDeviceEndsHalfASecondAfterTheLengthWithLevelsOnTheWay) {
  auto& probe = make();
  const auto started = Clock::now();
  ASSERT_TRUE(probe.record(2));
  ASSERT_TRUE(eventually([&] { return input_.playing(); }, 2s));
  // Half speed: 100 ms of sound every 200 ms.
  std::thread slow([&] { deliver(1.5, 200ms); });
  ASSERT_TRUE(eventually([&] { return ended(); }, 5s));
  const auto took = Clock::now() - started;
  slow.join();
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 3200ms);
  ASSERT_EQ(outcomes(), std::vector<std::string>{"recorded"});
  const auto levels = events("voice:probe");
  ASSERT_GE(levels.size(), 3U);
  EXPECT_EQ(levels.front()["state"], "recording");
  EXPECT_GT(levels.front()["level"].get<double>(), 0.1);
  EXPECT_EQ(levels.front()["remainingSecs"], 2);
  // Never more than one level event in 33 ms.
  EXPECT_LE(levels.size(), 2500 / 33 + 2);
}

TEST_F(Probe, RefusalsAndFailuresKeepNothing) {
  auto& probe = make();
  record_and_keep(2);

  dictating_ = true;
  EXPECT_EQ(probe.record(3).error(), "busy");
  EXPECT_EQ(probe.play().error(), "busy");
  dictating_ = false;

  // A new test drops the kept clip even when it then fails.
  input_.set_script({.device = audio::InputConfig{.channels = 1, .rate = 16000, .format = audio::SampleFormat::I16},
                     .build_error = "Permission denied"});
  {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  ASSERT_TRUE(probe.record(3));
  ASSERT_TRUE(eventually([&] { return ended(); }, 5s));
  EXPECT_EQ(events("voice:probe").back(), (nlohmann::json{{"state", "error"}, {"error", "no-mic"}}));
  EXPECT_EQ(nlohmann::json::parse(probe.status_json())["hasAudio"], false);
  EXPECT_EQ(probe.play().error(), "no-audio");

  input_.set_script({});
  EXPECT_EQ(probe.record(3).error(), "no-device");
}

TEST_F(Probe, CancelAndDiscardDuringARecordingKeepNothing) {
  for (const bool discard : {false, true}) {
    auto& probe = make();
    {
      const std::lock_guard lock(mutex_);
      events_.clear();
    }
    ASSERT_TRUE(probe.record(10));
    ASSERT_TRUE(eventually([&] { return input_.playing(); }, 2s));
    deliver(0.5);
    const auto asked = Clock::now();
    discard ? probe.discard() : probe.cancel();
    ASSERT_TRUE(eventually([&] { return ended(); }, 2s));
    EXPECT_LT(Clock::now() - asked, 500ms);
    EXPECT_EQ(outcomes(), std::vector<std::string>{"idle"}) << discard;
    EXPECT_EQ(nlohmann::json::parse(probe.status_json())["hasAudio"], false) << discard;
    // And the next test runs.
    record_and_keep(2);
  }
}

TEST_F(Probe, PlayingAgainCutsTheFirstSoundAndTheSecondStaysCurrent) {
  auto& probe = make();
  record_and_keep(2);
  output_.set_play_time(2s);
  ASSERT_TRUE(probe.play());
  ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(probe.status_json())["playing"] == true; }, 1s));
  const auto second = Clock::now();
  ASSERT_TRUE(probe.play());
  // The first sound stops at once and says so; the second goes on.
  ASSERT_TRUE(eventually([&] { return output_.calls() == 1; }, 500ms));
  EXPECT_LT(Clock::now() - second, 500ms);
  ASSERT_TRUE(eventually([&] { return events("voice:probe-playback").size() >= 3; }, 1s));
  EXPECT_EQ(nlohmann::json::parse(probe.status_json())["playing"], true);
  ASSERT_TRUE(eventually([&] { return output_.calls() == 2; }, 3s));
  ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(probe.status_json())["playing"] == false; }, 1s));
  // The state says it ended as the sound stops; its event comes after.
  ASSERT_TRUE(eventually([&] { return events("voice:probe-playback").size() >= 4; }, 1s));

  const auto played = output_.played();
  ASSERT_EQ(played.size(), 2U);
  EXPECT_EQ(played[1].format, (audio::PcmFormat{.rate = 16000, .channels = 1}));
  EXPECT_EQ(played[1].samples.size(), 32000U);
  // Each playback says it began and ended, the first one's end perhaps
  // before the second one's start.
  std::vector<bool> playing;
  for (const auto& e : events("voice:probe-playback")) playing.push_back(e["playing"]);
  EXPECT_EQ(std::ranges::count(playing, true), 2);
  EXPECT_EQ(std::ranges::count(playing, false), 2);
  EXPECT_EQ(playing.front(), true);
  EXPECT_EQ(playing.back(), false);

  // A stop ends it at once; an output that will not open says so.
  ASSERT_TRUE(probe.play());
  ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(probe.status_json())["playing"] == true; }, 1s));
  probe.stop_playback();
  EXPECT_EQ(nlohmann::json::parse(probe.status_json())["playing"], false);
  ASSERT_TRUE(eventually([&] { return output_.calls() == 3; }, 500ms));
  output_.set_play_time(0ms);
  output_.set_failure(audio::AudioError{audio::AudioError::Kind::NoServer, "Connection refused"});
  ASSERT_TRUE(probe.play());
  ASSERT_TRUE(eventually([&] { return events("voice:probe-playback").back().contains("error"); }, 1s));
  EXPECT_EQ(events("voice:probe-playback").back(), (nlohmann::json{{"playing", false}, {"error", "no-output"}}));
}

// A fake speech service that keeps what it was sent.
class ProbeService : public Probe {
 protected:
  struct Seen {
    std::string path, model, prompt;
    std::string file;
  };

  void SetUp() override {
    // One request a connection, so that stopping the server waits for none.
    server_.server().set_keep_alive_max_count(1);
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      Seen seen{req.path, {}, {}, {}};
      std::string* into = nullptr;
      reader(
          [&](const httplib::MultipartFormData& part) {
            into = part.name == "file" ? &seen.file : part.name == "model" ? &seen.model
                                                  : part.name == "prompt" ? &seen.prompt
                                                                          : nullptr;
            return true;
          },
          [&](const char* data, std::size_t n) {
            if (into) into->append(data, n);
            return true;
          });
      {
        const std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      if (req.get_header_value("Authorization") == "Bearer wrong") {
        res.status = 401;
        res.set_content("bad key", "text/plain");
        return;
      }
      res.set_content(R"({"text":"hello world"})", "application/json");
    });
    ASSERT_TRUE(server_.start());
    tvl_models::VoiceAsrConfig provider;
    provider.id = "p1";
    provider.name = "  Local fake ";
    provider.endpoint = server_.url("/v1");
    provider.model = "";
    config_.emplace();
    config_->voice_asr_providers = {provider};
  }

  std::vector<Seen> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

  tvl_testing::LoopbackServer server_;
  std::vector<Seen> seen_;
};

TEST_F(ProbeService, TheKeptClipIsTranscribedByTheChosenProvider) {
  auto& probe = make();
  EXPECT_EQ(probe.transcribe("p1", std::nullopt).error(), "no-audio");
  record_and_keep(2);

  auto answer = probe.transcribe("p1", std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  auto result = nlohmann::json::parse(tvl_models::json::write_text(*answer));
  EXPECT_EQ(result["text"], "hello world");
  EXPECT_EQ(result["providerId"], "p1");
  EXPECT_EQ(result["providerLabel"], "Local fake");
  EXPECT_EQ(result["model"], "whisper-1");
  EXPECT_EQ(result["language"], nullptr);
  EXPECT_EQ(result["local"], false);
  EXPECT_EQ(result["lexiconAttached"], false);  // no aliases
  EXPECT_EQ(result["durationMs"], 2000);
  EXPECT_TRUE(result["elapsedMs"].is_number_unsigned());
  EXPECT_EQ(result["condition"], nlohmann::json::parse(probe.status_json())["condition"]);
  ASSERT_EQ(seen().size(), 1U);
  EXPECT_EQ(seen()[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen()[0].file.size(), 44U + 2 * 32000);

  // Resolution trims the id; the label does not.
  answer = probe.transcribe(" p1 ", std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->provider_label, std::nullopt);

  const std::pair<const char*, const char*> refusals[] = {{"nobody", "no-asr"}, {"local-qwen3", "no-local-engine"}};
  for (const auto& [id, code] : refusals) EXPECT_EQ(probe.transcribe(id, true).error(), code);
  // The phase is back at idle after each, so a new test may start.
  EXPECT_EQ(nlohmann::json::parse(probe.status_json())["transcribing"], false);
  {
    const std::lock_guard lock(mutex_);
    config_.reset();
  }
  EXPECT_EQ(probe.transcribe("p1", std::nullopt).error(), "no-config");
}

TEST_F(ProbeService, TheProviderTestSendsOneSecondOfSilence) {
  auto heard = test_provider(clients_, server_.url("/v1"), "", "  ", std::string("  "), std::nullopt);
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ(*heard, "hello world");
  ASSERT_EQ(seen().size(), 1U);
  const std::string wav = seen()[0].file;
  ASSERT_EQ(wav.size(), 32044U);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::memcpy(&channels, wav.data() + 22, 2);
  std::memcpy(&rate, wav.data() + 24, 4);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 16000U);
  EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos);
  EXPECT_EQ(seen()[0].model, "whisper-1");

  const auto refused = test_provider(clients_, server_.url("/v1"), "wrong", "whisper-1", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("asr: 401 Unauthorized", 0), 0U) << refused.error();
}

}  // namespace
}  // namespace tavrel_lib::voice::probe
