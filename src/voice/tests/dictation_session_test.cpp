// The dictation session from a press of the push-to-talk key to the text
// it inserts: the scripted sound input, a fake speech-recognition service on
// 127.0.0.1 and the keys on a fake clock; what the capsule is sent, what the
// service receives, what is inserted and what the log keeps.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/headless_audio_input.h"
#include "executor_test_support.h"
#include "fake_provider.h"
#include "keyboard_test_support.h"
#include "listener.h"
#include "tavrel_lib/ai/insertion.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/dictation_session.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/pulse_server.h"

namespace tavrel_lib::voice {
namespace {

using namespace std::chrono_literals;
using keyhook::HookKey;
using keyhook::Key;
using tvl_testing::eventually;
using tvl_models::Config;

TEST(VoiceStatePayloadJson, OptionalKeysOnlyWhenGiven) {
  const struct {
    VoiceStatePayload payload;
    const char* json;
  } cases[] = {
      {{.state = "idle"}, R"({"state":"idle"})"},
      {{.state = "recording", .level = 0.5F, .remaining = 117}, R"({"state":"recording","level":0.5,"remaining":117})"},
      {{.state = "error", .error = "asr", .can_retry = true}, R"({"state":"error","error":"asr","canRetry":true})"},
      {{.state = "error", .error = "empty", .can_retry = false}, R"({"state":"error","error":"empty"})"},
      {{.state = "done", .transcript = "11", .action = "skill"}, R"({"state":"done","transcript":"11","action":"skill"})"},
      {{.state = "pick", .pills = {{"k1", "Greeting"}, {"k2", "Sign-off"}}},
       R"({"state":"pick","pills":[{"fileKey":"k1","label":"Greeting"},{"fileKey":"k2","label":"Sign-off"}]})"},
      {{.state = "pick"}, R"({"state":"pick"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.payload), c.json);
}

TEST(VoiceStatusJson, KeysInOrderAndALevelThatIsNoNumberAsNull) {
  EXPECT_EQ(to_json_text(VoiceStatus{}),
            R"({"state":"idle","enabled":false,"permission":"notDetermined","remainingSecs":120,"level":0.0,"error":null})");
  const VoiceStatus odd{.state = VoiceState::Recording,
                        .enabled = true,
                        .permission = tvl_models::MicrophonePermission::kNoDevice,
                        .remaining_secs = 0,
                        .level = std::nanf("")};
  EXPECT_EQ(to_json_text(odd),
            R"({"state":"recording","enabled":true,"permission":"noDevice","remainingSecs":0,"level":null,"error":null})");
}

tvl_models::VoiceAsrConfig provider(std::string id, std::string endpoint, std::string model = "m",
                                    std::string language = "") {
  return {.id = std::move(id), .endpoint = std::move(endpoint), .model = std::move(model),
          .language = std::move(language)};
}

TEST(ResolveAsr, WhichProviderAndWhichRefusal) {
  const auto config = [](bool local, std::string active, std::vector<tvl_models::VoiceAsrConfig> providers) {
    Config c;
    c.voice_local_asr_enabled = local;
    c.voice_default_asr_provider = std::move(active);
    c.voice_asr_providers = std::move(providers);
    return c;
  };
  const std::vector<tvl_models::VoiceAsrConfig> two = {provider("a", "http://a"), provider("b", "http://b")};
  const struct {
    const char* name;
    Config config;
    std::string id;  // for the lookup by id
    std::string dictation;  // endpoint or refusal
    std::string by_id;
  } cases[] = {
      {"default by exact id", config(false, "b", two), "", "http://b", "http://b"},
      {"a default that matches only trimmed", config(false, " b", two), "", "http://a", "http://a"},
      {"unknown default: the first", config(false, "zzz", two), "", "http://a", "http://a"},
      {"local named, local on", config(true, " local-sherpa ", two), "", "no-local-engine", "no-local-engine"},
      {"local named, local off", config(false, " local-sherpa ", two), "", "http://a", "http://a"},
      {"nothing configured, local on", config(true, "", {}), "", "no-local-engine", "no-local-engine"},
      {"nothing configured, local off", config(false, "", {}), "", "no-asr", "no-asr"},
      {"a blank endpoint", config(false, "", {provider("a", "  ")}), "", "no-asr", "no-asr"},
      {"by id", config(false, "a", two), " b ", "http://a", "http://b"},
      {"by an unknown id", config(false, "a", two), "c", "http://a", "no-asr"},
      {"by a local id", config(false, "a", two), " local-qwen3 ", "http://a", "no-local-engine"},
  };
  const auto shown = [](const std::expected<asr::AsrRequest, std::string>& r) {
    return r ? r->endpoint : r.error();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(resolve_dictation_asr(c.config)), c.dictation) << c.name;
    EXPECT_EQ(shown(resolve_asr_by_id(c.config, c.id)), c.by_id) << c.name;
  }
}

TEST(ResolveAsr, BlankModelAndLanguage) {
  const auto blank = resolve_asr(provider("a", "http://a", "  ", " \t"));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->model, "whisper-1");
  EXPECT_EQ(blank->language, std::nullopt);
  const auto kept = resolve_asr(provider("a", " http://a ", " m1 ", " de "));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->endpoint, " http://a ");
  EXPECT_EQ(kept->model, " m1 ");
  EXPECT_EQ(kept->language, " de ");
}

TEST(TranscriptClassTest, LengthAndCharacterThresholds) {
  const struct {
    std::string text;
    std::uint64_t ms;
    TranscriptClass kind;
  } cases[] = {
      {"this has twenty-one chars", 2500, TranscriptClass::Command},
      {"abcdefghijklmnopqrstu", 3000, TranscriptClass::Dictation},
      {"abcdefghi", 3000, TranscriptClass::Command},
      {"abcd efgh ijkl mnop", 2600, TranscriptClass::Command},  // 16 visible
      {"abcd efgh ijkl mnopq", 2600, TranscriptClass::Dictation},
      {"abcdefgh\u4e2d", 2600, TranscriptClass::Dictation},  // 9 with an ideograph
      {"abcdefg\u4e2d", 2600, TranscriptClass::Command},
      {"\u3000\u3000abc", 9000, TranscriptClass::Command},  // ideographic spaces are blanks
  };
  for (const auto& c : cases) EXPECT_EQ(classify_transcript(c.text, c.ms), c.kind) << c.text << " " << c.ms;
}

// The fake service: answers in the order the test queued them (the last
// one again once the queue is down to it), and keeps what it received.
class FakeSpeech {
 public:
  using Answer = std::function<void(httplib::Response&)>;
  FakeSpeech() {
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      std::string wav;
      std::vector<std::string> names;
      reader(
          [&](const httplib::MultipartFormData& part) {
            names.push_back(part.name);
            return true;
          },
          [&](const char* data, std::size_t n) {
            wav.append(data, n);
            return true;
          });
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        received_.push_back({req.path, std::move(wav), std::move(names)});
        answer = answers_.front();
        if (answers_.size() > 1) answers_.pop_front();
      }
      answer(res);
    });
    EXPECT_TRUE(server_.start());
  }
  static Answer text(std::string said) {
    return [said](httplib::Response& res) {
      res.set_content(nlohmann::json{{"text", said}}.dump(), "application/json");
    };
  }
  static Answer status(int code) {
    return [code](httplib::Response& res) {
      res.status = code;
      res.set_content(R"({"error":"no"})", "application/json");
    };
  }
  // A 200 whose body is not JSON: the exchange failed, not the service.
  static Answer garbled() {
    return [](httplib::Response& res) { res.set_content("<html>proxy</html>", "text/html"); };
  }
  void answer(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  struct Received {
    std::string path;
    std::string parts;  // the form's parts, one after another
    std::vector<std::string> names;  // the parts' names
  };
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string url() const { return server_.url("/v1"); }

 private:
  std::mutex mutex_;
  std::deque<Answer> answers_{text("hello world")};
  std::vector<Received> received_;
  tvl_testing::LoopbackServer server_{4};
};

// The keys on a fake clock, the scripted microphone, the fake service and
// a session whose ports record what they are given.
struct Rig {
  // On the scripted microphone, or on `microphone`.
  explicit Rig(audio::AudioInput* microphone = nullptr) : mic(microphone ? *microphone : input) {
    input.set_script({.device = audio::InputConfig{.channels = 1, .rate = 16000, .format = audio::SampleFormat::I16}});
    config->voice_asr_providers = {provider("fake", speech.url(), "whisper-1")};
    session.attach(keys);
    keys.apply_settings(true, "f5", false);
  }
  ~Rig() {
    stop_feeding();
    session.shutdown();
  }

  DictationSession::Ports ports() {
    return {.emit_state =
                [this](const std::string& json) {
                  std::lock_guard lock(mutex);
                  states.push_back(nlohmann::json::parse(json));
                  stamps.push_back(std::chrono::steady_clock::now());
                },
            .read_config =
                [this]() -> std::optional<Config> {
              std::lock_guard lock(mutex);
              return config;
            },
            .restore_focus =
                [this](const WindowSnapshot& target) {
                  std::lock_guard lock(mutex);
                  events.push_back(fmt::format("focus {}", target.window->pid));
                },
            .snapshot_window =
                [this] {
                  std::lock_guard lock(mutex);
                  return foreground;
                },
            .insert_text =
                [this](const std::string& text) -> std::optional<keyboard::InsertOutcome> {
              std::lock_guard lock(mutex);
              inserted.push_back(text);
              events.push_back("insert " + text);
              typed_before.push_back(listener.get_buffer());
              return outcome;
            },
            .play_sound =
                [this] {
                  std::lock_guard lock(mutex);
                  ++sounds;
                },
            .aliases = aliases,
            .admits =
                [this](const tvl_models::ExpandIn& scope, const WindowSnapshot& target) {
                  return !admit || admit(scope, target);
                },
            .expand_file =
                [this](const std::string& key) -> std::optional<std::string> {
              std::lock_guard lock(mutex);
              expanded.push_back(key);
              events.push_back("expand " + key);
              typed_before.push_back(listener.get_buffer());
              return "label of " + key;
            },
            .show_search =
                [this](const std::string& query) {
                  std::lock_guard lock(mutex);
                  searched.push_back(query);
                },
            .window_visible =
                [this](std::string_view label) {
                  std::lock_guard lock(mutex);
                  return std::ranges::find(open_windows, label) != open_windows.end();
                },
            .fill_in =
                [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  sunk.push_back("fillin " + text);
                },
            .search_for =
                [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  sunk.push_back("search " + text);
                },
            .inline_search =
                [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  sunk.push_back("inline " + text);
                },
            .suggest =
                [this](const std::string& text) {
                  std::lock_guard lock(mutex);
                  suggested.push_back(text);
                },
            .ask_ai =
                [this](const std::string& prompt) {
                  std::lock_guard lock(mutex);
                  asked_ai.push_back(prompt);
                },
            .rewrite =
                [](const Config& settings, const std::string& prompt, const std::optional<std::string>& provider_id,
                   const std::function<bool()>& cancelled) {
                  return ai::ai_text_for_insertion(settings, prompt, provider_id, std::chrono::seconds{15}, cancelled);
                },
            .microphone_test_active = [this] { return microphone_tested.load(); },
            .stop_local_engine = [this] { ++engine_stops; }};
  }
  // The snippets the transcript may name: (abbreviation, spoken alias,
  // environment) each, allowed in `scope`.
  void snippets(const std::vector<std::tuple<std::string, std::string, std::string>>& files,
                const tvl_models::ExpandIn& scope = {"*", {}}) {
    std::vector<tvl_models::TriggerEntry> triggers;
    for (const auto& [abbr, alias, env] : files) {
      auto e = keyboard::test::make_entry({.abbr_prefix = abbr, .expand_in = scope});
      keyboard::test::edit(e, [&](tvl_models::TriggerEntryFields& f) {
        f.voice_alias = {alias};
        f.env = env;
      });
      triggers.push_back(std::move(e));
    }
    aliases->rebuild(triggers);
  }

  // Holds the key while `samples` of speech reach the microphone (and,
  // with `then_silence`, silence until it is let go).
  void dictate(std::size_t samples, bool then_silence = true, std::int16_t amplitude = 8000) {
    ASSERT_TRUE(keys.ptt_key_pressed(HookKey(Key::F5)));
    ASSERT_TRUE(eventually([&] { return input.playing(); }, 5s));
    std::vector<std::int16_t> block(std::min<std::size_t>(samples, 1600));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 20) % 2 == 0 ? amplitude : -amplitude;
    for (std::size_t sent = 0; sent < samples; sent += block.size()) {
      const std::size_t n = std::min(block.size(), samples - sent);
      ASSERT_TRUE(input.deliver_samples(std::span<const std::int16_t>(block.data(), n)));
    }
    if (!then_silence) {
      ASSERT_TRUE(eventually([&] { return keys.has_active_recording(); }, 5s));
      pacer.sleep(400ms);
      keys.ptt_key_released(HookKey(Key::F5));
      return;
    }
    // The device goes on delivering silence until the key is let go.
    feeding = true;
    feeder = std::thread([this] {
      const std::vector<std::int16_t> quiet(160, 0);
      while (feeding) {
        (void)input.deliver_samples(std::span<const std::int16_t>(quiet));
        std::this_thread::sleep_for(10ms);
      }
    });
    ASSERT_TRUE(eventually([&] { return keys.has_active_recording(); }, 5s));
    pacer.sleep(400ms);
    stop_feeding();
    keys.ptt_key_released(HookKey(Key::F5));
  }
  void stop_feeding() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
  }

  // The states sent, "recording" updates left out.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : states) {
      if (s["state"] == "recording") continue;
      std::string line = s["state"];
      for (const char* key : {"transcript", "error", "action", "canRetry"}) {
        if (s.contains(key)) line += fmt::format(" {}={}", key, s[key].is_string() ? s[key].get<std::string>() : s[key].dump());
      }
      out.push_back(line);
    }
    return out;
  }
  bool offers_pick() {
    return eventually([&] {
      const auto last = session.last_state();
      return last && last->state == "pick";
    }, 10s);
  }
  // The search window's queries once the session has asked for `count` of
  // them: it asks after it has said "idle", so that state alone does not
  // mean the window was asked for.
  std::vector<std::string> searches(std::size_t count) {
    (void)eventually([&] {
      std::lock_guard lock(mutex);
      return searched.size() >= count;
    }, 10s);
    std::lock_guard lock(mutex);
    return searched;
  }
  bool ended_with(std::string_view state) {
    return eventually([&] {
      std::lock_guard lock(mutex);
      return !states.empty() && states.back()["state"] == state && keys.voice_state() == VoiceState::Idle;
    }, 10s);
  }

  std::mutex mutex;
  std::vector<nlohmann::json> states;
  std::vector<std::chrono::steady_clock::time_point> stamps;  // one a state
  std::vector<std::string> inserted;
  std::vector<std::string> expanded;
  std::vector<std::string> searched;
  std::vector<std::string> open_windows;
  std::vector<std::string> sunk;
  std::vector<std::string> suggested;
  std::vector<std::string> asked_ai;
  std::vector<std::string> events;  // focus moves, insertions and expansions, in order
  std::vector<std::string> typed_before;  // the detector's buffer at each insertion or expansion
  std::atomic<int> engine_stops{0};
  int sounds = 0;
  WindowSnapshot foreground;
  std::function<bool(const tvl_models::ExpandIn&, const WindowSnapshot&)> admit;
  std::shared_ptr<expand::SpokenAliasIndex> aliases = std::make_shared<expand::SpokenAliasIndex>();
  std::optional<keyboard::InsertOutcome> outcome = keyboard::InsertOutcome::Inserted;
  std::optional<Config> config = Config::defaults();

  FakeSpeech speech;
  keyboard::test::Timeline timeline;
  keyboard::test::FakePacer pacer{timeline};
  keyboard::listener::ListenerState listener;
  audio::HeadlessAudioInput input;
  audio::AudioInput& mic;
  asr::AsrClients clients{{.user_agent = "Tavrel/test"}};
  DictationSession session{mic, clients, ports(),
                           {.error_shown = 150ms,
                            .error_shown_with_retry = 300ms,
                            .done_shown = 100ms,
                            .pick_shown = 300ms}};
  PushToTalk keys{listener, pacer, session};
  std::atomic<bool> feeding{false};
  std::atomic<bool> microphone_tested{false};
  std::thread feeder;
};

TEST(DictationSessionTest, HeldKeyRecordsSendsTheClipAndInsertsTheTranscript) {
  tvl_testing::LogCapture log;
  Rig rig;
  rig.dictate(16000);
  ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"transcribing", "inserting transcript=hello world",
                                                   "done transcript=11", "idle"}));
  EXPECT_EQ(rig.inserted, std::vector<std::string>{"hello world"});
  EXPECT_EQ(rig.session.last_voice_text(), "hello world");
  const auto received = rig.speech.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].path, "/v1/audio/transcriptions");
  // The clip holds the spoken second and the silence after it, as a WAV.
  const auto riff = received[0].parts.find("RIFF");
  ASSERT_NE(riff, std::string::npos);
  EXPECT_EQ(received[0].parts.substr(riff + 8, 4), "WAVE");
  EXPECT_EQ(log.count("[voice] asr samples="), 1U);
  // The transcript is counted, never written.
  EXPECT_FALSE(log.contains("hello")) << testing::PrintToString(log.lines());
  // The keys are free again for the next press.
  EXPECT_FALSE(rig.keys.has_active_recording());
  EXPECT_FALSE(rig.input.playing());
}

// While the settings page's microphone test records, the key opens
// nothing and shows nothing; once it is done the key dictates again.
TEST(DictationSessionTest, TheKeyStartsNothingWhileTheMicrophoneIsTested) {
  Rig rig;
  rig.microphone_tested = true;
  (void)rig.keys.ptt_key_pressed(HookKey(Key::F5));
  EXPECT_FALSE(rig.keys.has_active_recording());
  EXPECT_EQ(rig.keys.voice_state(), VoiceState::Idle);
  (void)rig.keys.ptt_key_released(HookKey(Key::F5));
  EXPECT_FALSE(rig.input.playing());
  EXPECT_TRUE(rig.shown().empty()) << testing::PrintToString(rig.shown());
  rig.microphone_tested = false;
  rig.dictate(16000);
  ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
  EXPECT_EQ(rig.inserted, std::vector<std::string>{"hello world"});
}

TEST(DictationSessionTest, OneMoreAttemptOnlyAfterAFailedExchange) {
  using A = FakeSpeech;
  const struct {
    const char* name;
    std::vector<FakeSpeech::Answer> answers;
    std::size_t requests;
    std::string last;
    bool retry_kept;
  } cases[] = {
      {"garbled, then text", {A::garbled(), A::text("hello world")}, 2, "done transcript=11", false},
      {"garbled twice", {A::garbled(), A::garbled(), A::text("late")}, 2, "error error=asr canRetry=true", true},
      {"refused key", {A::status(401), A::text("late")}, 1, "error error=asr", false},
      {"nothing heard", {A::text("   ")}, 1, "error error=empty", false},
  };
  for (const auto& c : cases) {
    tvl_testing::LogCapture log;
    Rig rig;
    rig.speech.answer(c.answers);
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle")) << c.name << testing::PrintToString(rig.shown());
    const auto shown = rig.shown();
    ASSERT_GE(shown.size(), 2U) << c.name;
    EXPECT_EQ(shown[shown.size() - 2], c.last) << c.name << testing::PrintToString(shown);
    EXPECT_EQ(rig.speech.received().size(), c.requests) << c.name;
    EXPECT_EQ(log.count("[voice] ASR transport error, retry once: "), c.requests - 1) << c.name;
    EXPECT_EQ(rig.session.has_retry_audio(), c.retry_kept) << c.name;
  }
}

TEST(DictationSessionTest, ARetrySendsTheKeptClipAgain) {
  Rig rig;
  EXPECT_EQ(rig.session.retry_voice_transcription(), std::unexpected(std::string("no-retry")));
  EXPECT_EQ(rig.keys.voice_state(), VoiceState::Idle);
  rig.speech.answer({FakeSpeech::garbled(), FakeSpeech::garbled(), FakeSpeech::text("hello world")});
  rig.dictate(16000);
  ASSERT_TRUE(rig.ended_with("idle"));
  ASSERT_TRUE(rig.session.has_retry_audio());
  {
    std::lock_guard lock(rig.mutex);
    rig.states.clear();
  }
  ASSERT_EQ(rig.session.retry_voice_transcription(), (std::expected<void, std::string>{}));
  // A second retry while the first runs is refused.
  EXPECT_EQ(rig.session.retry_voice_transcription(), std::unexpected(std::string("busy")));
  ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"preparing", "transcribing", "inserting transcript=hello world",
                                                   "done transcript=11", "idle"}));
  EXPECT_EQ(rig.inserted, std::vector<std::string>{"hello world"});
  const auto received = rig.speech.received();
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[2].parts, received[0].parts) << "the same clip, the same hint";
  EXPECT_FALSE(rig.session.has_retry_audio());
}

TEST(DictationSessionTest, AnErrorStaysItsTimeLongerWhenItCanBeRetried) {
  using A = FakeSpeech;
  const struct {
    std::vector<FakeSpeech::Answer> answers;
    std::chrono::milliseconds at_least;
  } cases[] = {{{A::status(401)}, 150ms}, {{A::garbled()}, 300ms}};
  for (const auto& c : cases) {
    Rig rig;
    rig.speech.answer(c.answers);
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle"));
    std::lock_guard lock(rig.mutex);
    const auto error = std::ranges::find_if(rig.states, [](const auto& s) { return s["state"] == "error"; });
    ASSERT_NE(error, rig.states.end());
    const auto shown_at = rig.stamps[static_cast<std::size_t>(error - rig.states.begin())];
    EXPECT_GE(rig.stamps.back() - shown_at, c.at_least) << c.at_least.count();
  }
}

TEST(DictationSessionTest, RefusalsBeforeTheMicrophoneOpens) {
  const struct {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string error;
  } cases[] = {
      {"no settings", [](Rig& r) { r.config.reset(); }, "no-config"},
      {"no provider", [](Rig& r) { r.config->voice_asr_providers.clear(); }, "no-asr"},
      {"local engine",
       [](Rig& r) {
         r.config->voice_local_asr_enabled = true;
         r.config->voice_default_asr_provider = "local-qwen3";
       },
       "no-local-engine"},
      {"no capture device", [](Rig& r) { r.input.set_script({}); }, "no-device"},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.setup(rig);
    ASSERT_TRUE(rig.keys.ptt_key_pressed(HookKey(Key::F5)));
    ASSERT_TRUE(rig.ended_with("idle")) << c.name << testing::PrintToString(rig.shown());
    // The error, again as the capsule is shown for it, then idle.
    EXPECT_EQ(rig.shown(), (std::vector<std::string>{"error error=" + c.error, "error error=" + c.error, "idle"}))
        << c.name;
    EXPECT_TRUE(rig.speech.received().empty()) << c.name;
    // A later release finds the press already finished.
    rig.pacer.sleep(400ms);
    rig.keys.ptt_key_released(HookKey(Key::F5));
    EXPECT_EQ(rig.keys.voice_state(), VoiceState::Idle) << c.name;
  }
}

TEST(DictationSessionTest, AnInsertionThatGetsNoAnswerFallsBackToTheClipboardCode) {
  const struct {
    std::optional<keyboard::InsertOutcome> outcome;
    std::string error;
  } cases[] = {{std::nullopt, "copied-fallback"},
               {keyboard::InsertOutcome::CopiedFallback, "copied-fallback"},
               {keyboard::InsertOutcome::SecureInput, "secure-input"}};
  for (const auto& c : cases) {
    Rig rig;
    rig.outcome = c.outcome;
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle"));
    EXPECT_EQ(rig.shown(), (std::vector<std::string>{"transcribing", "inserting transcript=hello world",
                                                     "error error=" + c.error, "error error=" + c.error, "idle"}));
  }
}

TEST(DictationSessionTest, EscapeWhileRecordingDiscardsTheClip) {
  Rig rig;
  ASSERT_TRUE(rig.keys.ptt_key_pressed(HookKey(Key::F5)));
  ASSERT_TRUE(eventually([&] { return rig.keys.has_active_recording(); }, 5s));
  const std::vector<std::int16_t> block(1600, 5000);
  ASSERT_TRUE(rig.input.deliver_samples(std::span<const std::int16_t>(block)));
  ASSERT_TRUE(rig.keys.ptt_key_pressed(HookKey(Key::Escape)));
  ASSERT_TRUE(rig.ended_with("idle"));
  EXPECT_TRUE(eventually([&] { return !rig.input.playing(); }, 5s));
  EXPECT_TRUE(rig.speech.received().empty());
  EXPECT_TRUE(rig.inserted.empty());
  EXPECT_EQ(rig.engine_stops, 0) << "nothing was being transcribed";
}

// Escape while the clip is with the recogniser stops the local engine's
// server, which may be the one transcribing it; so does the program's
// exit, through the session.
TEST(DictationSessionTest, EscapeWhileTranscribingStopsTheLocalEngine) {
  Rig rig;
  rig.speech.answer({[](httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    FakeSpeech::text("late")(res);
  }});
  rig.dictate(16000);
  ASSERT_TRUE(eventually([&] { return rig.keys.voice_state() == VoiceState::Transcribing; }, 5s));
  EXPECT_EQ(rig.engine_stops, 0);
  ASSERT_TRUE(rig.keys.ptt_key_pressed(HookKey(Key::Escape)));
  ASSERT_TRUE(rig.ended_with("idle"));
  EXPECT_EQ(rig.engine_stops, 1);
  EXPECT_TRUE(rig.inserted.empty());
  rig.session.stop_local_engine();
  EXPECT_EQ(rig.engine_stops, 2);
}

// What was typed before a dictation is forgotten when its text goes in:
// "qz" typed, then "hello world" dictated, then "9" must not read as the
// abbreviation "qz9", whether the words were typed or named a snippet.
TEST(DictationSessionTest, KeysTypedBeforeDoNotJoinKeysTypedAfterTheInsertion) {
  for (const bool snippet : {false, true}) {
    Rig rig;
    if (snippet) rig.snippets({{"hw", "hello world", "plain"}});
    for (const char c : {'q', 'z'}) (void)rig.listener.process_key_event(tvl_trigger::detector::char_event(c));
    ASSERT_EQ(rig.listener.get_buffer(), "qz");
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
    EXPECT_EQ(rig.typed_before, std::vector<std::string>{""}) << "snippet " << snippet;
    EXPECT_EQ(rig.listener.process_key_event(tvl_trigger::detector::char_event('9')), "9") << "snippet " << snippet;
  }
}

TEST(DictationSessionTest, TheTranscriptNamesASnippetAFewOrNone) {
  using Files = std::vector<std::tuple<std::string, std::string, std::string>>;
  const Files five = {{"a1", "hello world", "plain"}, {"a2", "hello world", "plain"},
                      {"a3", "hello world", "plain"}, {"a4", "hello world", "plain"},
                      {"a5", "hello world", "plain"}};
  const struct {
    const char* name;
    Files files;
    std::function<void(Config&)> settings;
    std::vector<std::string> shown;
    std::vector<std::string> expanded, inserted, searched;
  } cases[] = {
      {"one alias",
       {{"hw", "hello world", "plain"}, {"bye", "goodbye", "plain"}},
       [](Config&) {},
       {"transcribing", "inserting transcript=label of file_id_hw action=expand",
        "done transcript=label of file_id_hw action=expand", "idle"},
       {"file_id_hw"}, {}, {}},
      {"a code snippet is only offered",
       {{"run", "hello world", "python"}},
       [](Config&) {},
       {"transcribing", "pick transcript=hello world action=pick", "idle"},
       {}, {}, {}},
      {"four candidates: a pick",
       Files(five.begin(), five.begin() + 4),
       [](Config&) {},
       {"transcribing", "pick transcript=hello world action=pick", "idle"},
       {}, {}, {}},
      {"five: the search window", five, [](Config&) {}, {"transcribing", "idle"}, {}, {}, {"hello world"}},
      {"expansion off", {{"hw", "hello world", "plain"}}, [](Config& c) { c.enable_shortcut = false; },
       {"transcribing", "error error=expand-off", "error error=expand-off", "idle"}, {}, {}, {}},
      {"no snippet: dictated", {{"bye", "goodbye", "plain"}}, [](Config&) {},
       {"transcribing", "inserting transcript=hello world", "done transcript=11", "idle"}, {}, {"hello world"}, {}},
      {"no snippet, trigger mode with the toast",
       {{"bye", "goodbye", "plain"}},
       [](Config& c) {
         c.voice_default_mode = "trigger";
         c.voice_trigger_fallback = "TOAST";
       },
       {"transcribing", "error error=no-match", "error error=no-match", "idle"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.snippets(c.files);
    c.settings(*rig.config);
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle")) << c.name << testing::PrintToString(rig.shown());
    EXPECT_EQ(rig.shown(), c.shown) << c.name;
    EXPECT_EQ(rig.expanded, c.expanded) << c.name;
    EXPECT_EQ(rig.inserted, c.inserted) << c.name;
    EXPECT_EQ(rig.searches(c.searched.size()), c.searched) << c.name;
  }
}

TEST(DictationSessionTest, AnOpenFillInOrSearchWindowTakesTheTranscriptFirst) {
  const struct {
    std::vector<std::string> open;
    std::vector<std::string> sunk;
  } cases[] = {
      {{"fillin"}, {"fillin hello world"}},
      {{"search"}, {"search hello world"}},
      {{"search", "fillin"}, {"fillin hello world"}},  // the form wins
      {{"inline_search"}, {"inline hello world"}},
      {{"inline_search", "search"}, {"search hello world"}},  // the search window before the inline one
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.open_windows = c.open;
    rig.snippets({{"hw", "hello world", "plain"}});  // a snippet would match: the window still wins
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle"));
    EXPECT_EQ(rig.sunk, c.sunk);
    EXPECT_TRUE(rig.expanded.empty());
    EXPECT_TRUE(rig.inserted.empty());
    EXPECT_EQ(rig.shown(), (std::vector<std::string>{"transcribing", "done transcript=hello world action=sink", "idle"}));
  }
}

WindowSnapshot other_program(std::string name, std::int32_t pid) {
  return {.window = focus::ActiveWindow{.name = std::move(name), .pid = pid}};
}

// The keys go back to the program dictated into before anything lands,
// and never to one of this program's own windows, where no snippet
// expands either.
TEST(DictationSessionTest, TheResultLandsInTheWindowDictatedInto) {
  const struct {
    const char* name;
    WindowSnapshot foreground;
    bool aliased;
    std::vector<std::string> events;
  } cases[] = {
      {"dictated", other_program("editor", 42), false, {"focus 42", "insert hello world"}},
      {"expanded", other_program("editor", 42), true, {"focus 42", "expand file_id_hw"}},
      {"this program's window", {.is_self = true}, true, {"insert hello world"}},
      {"nothing readable", {}, false, {"insert hello world"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.foreground = c.foreground;
    if (c.aliased) rig.snippets({{"hw", "hello world", "plain"}});
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle")) << c.name;
    EXPECT_EQ(rig.events, c.events) << c.name;
  }
}

// Which snippets may expand is decided by the window in front when the
// microphone opened, not by the one in front when the transcript is back.
TEST(DictationSessionTest, TheScopeIsThatOfTheWindowAtTheStart) {
  const struct {
    const char* at_start;
    const char* later;
    std::vector<std::string> events;
  } cases[] = {
      {"editor", "browser", {"focus 1", "expand file_id_hw"}},
      {"browser", "editor", {"focus 1", "insert hello world"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.snippets({{"hw", "hello world", "plain"}}, {"@", {"editor"}});
    rig.admit = [](const tvl_models::ExpandIn& scope, const WindowSnapshot& target) {
      return scope.type != "@" || (target.window && target.window->name == scope.value.front());
    };
    rig.foreground = other_program(c.at_start, 1);
    // The service answers a little later, after the person moved on.
    rig.speech.answer({[](httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      FakeSpeech::text("hello world")(res);
    }});
    rig.dictate(16000);
    {
      std::lock_guard lock(rig.mutex);
      rig.foreground = other_program(c.later, 2);
    }
    ASSERT_TRUE(rig.ended_with("idle")) << c.at_start;
    EXPECT_EQ(rig.events, c.events) << c.at_start;
  }
}

// A transcript that named no snippet is offered as a new one when it is
// long enough; the cue sounds when the recording ends and when a session
// fails, unless switched off.
TEST(DictationSessionTest, AMissIsSuggestedAndTheCuesSound) {
  const struct {
    std::string said;
    bool toast;
    bool sound;
    std::vector<std::string> suggested;
    int sounds;
  } cases[] = {
      {"abc defg", false, true, {}, 1},  // 7 characters besides the space
      {"abcd efgh", false, true, {"abcd efgh"}, 1},
      {"hello world", false, true, {}, 1},                 // a snippet's alias
      {"no such snippet", true, true, {"no such snippet"}, 2},  // suggested, then "no-match"
      {"no such snippet", true, false, {"no such snippet"}, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.snippets({{"hw", "hello world", "plain"}});
    rig.speech.answer({FakeSpeech::text(c.said)});
    rig.session.set_sound_enabled(c.sound);
    if (c.toast) {
      rig.config->voice_default_mode = "trigger";
      rig.config->voice_trigger_fallback = "toast";
    }
    rig.dictate(16000);
    ASSERT_TRUE(rig.ended_with("idle")) << c.said;
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.suggested, c.suggested) << c.said;
    EXPECT_EQ(rig.sounds, c.sounds) << c.said;
  }
}

TEST(DictationSessionTest, APickedCandidateIsExpandedOnceAndOnlyWhileOffered) {
  Rig rig;
  rig.snippets({{"run", "hello world", "python"}});
  rig.dictate(16000);
  ASSERT_TRUE(rig.offers_pick());
  ASSERT_EQ(rig.session.last_state()->pills.size(), 1U);
  EXPECT_TRUE(rig.expanded.empty()) << "nothing runs before the pick";
  EXPECT_EQ(rig.session.pick_voice_candidate("other"), std::unexpected(std::string("stale")));
  // The failed pick used the candidates up.
  EXPECT_EQ(rig.session.pick_voice_candidate("file_id_run"), std::unexpected(std::string("stale")));

  Rig again;
  again.snippets({{"run", "hello world", "python"}});
  again.dictate(16000);
  ASSERT_TRUE(again.offers_pick());
  EXPECT_EQ(again.session.pick_voice_candidate("file_id_run"), (std::expected<void, std::string>{}));
  EXPECT_EQ(again.expanded, std::vector<std::string>{"file_id_run"});
  ASSERT_TRUE(again.ended_with("idle"));
}

TEST(DictationSessionTest, ShortClipsCarryTheSpokenAliasesAsAHint) {
  const struct {
    std::size_t samples;
    bool prompt;
  } cases[] = {{64015, true}, {64016, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.snippets({{"hw", "hello world", "plain"}});
    rig.dictate(c.samples, false);
    ASSERT_TRUE(rig.ended_with("idle")) << c.samples;
    const auto received = rig.speech.received();
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(std::ranges::count(received[0].names, "prompt"), c.prompt ? 1 : 0) << c.samples;
    if (c.prompt) {
      EXPECT_TRUE(received[0].parts.ends_with("hello world, hw")) << c.samples;
    }
  }
}

// The real microphone path: the test's own PulseAudio daemon, a phrase
// spoken into its null sink while the key is held.
TEST(DictationSessionOnPulse, SpokenPhraseIsSentWholeAndItsTranscriptInserted) {
  tvl_testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  const std::string wav = (pulse.dir() / "hello.wav").string();
  ASSERT_TRUE(pulse.speak_to_file("hello world", wav));
  auto microphone = audio::create_audio_input({.backend = audio::Backend::Pulse});
  Rig rig(microphone.get());
  ASSERT_TRUE(rig.keys.ptt_key_pressed(HookKey(Key::F5)));
  ASSERT_TRUE(eventually([&] { return rig.keys.has_active_recording(); }, 10s));
  ASSERT_TRUE(pulse.play(wav));
  rig.pacer.sleep(400ms);
  rig.keys.ptt_key_released(HookKey(Key::F5));
  ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
  EXPECT_EQ(rig.inserted, std::vector<std::string>{"hello world"});
  const auto received = rig.speech.received();
  ASSERT_EQ(received.size(), 1U);
  // A 16 kHz mono WAV of the phrase (about a second) and no more than
  // the few seconds the key was held.
  const auto riff = received[0].parts.find("RIFF");
  ASSERT_NE(riff, std::string::npos);
  const std::size_t bytes = received[0].parts.size() - riff - 44;
  EXPECT_GT(bytes, 2U * 16000 * 8 / 10);
  EXPECT_LT(bytes, 2U * 16000 * 8);
  // Speech reached the level the capsule shows.
  bool loud = false;
  for (const auto& s : rig.states) loud = loud || (s["state"] == "recording" && s["level"].get<float>() > 0.05F);
  EXPECT_TRUE(loud);
}


// The AI voice key: pressed once to start and once to stop.
void dictate_for_the_ai(Rig& rig) {
  rig.keys.toggle_ai_voice();
  ASSERT_TRUE(eventually([&] { return rig.input.playing(); }, 5s));
  std::vector<std::int16_t> block(1600);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i / 20) % 2 == 0 ? 8000 : -8000;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.input.deliver_samples(std::span<const std::int16_t>(block)));
  ASSERT_TRUE(eventually([&] { return rig.keys.has_active_recording(); }, 5s));
  rig.pacer.sleep(400ms);
  rig.keys.toggle_ai_voice();
}

TEST(DictationSessionTest, TheAiKeyAsksTheSearchWindowsAi) {
  const struct {
    const char* name;
    std::vector<std::string> open;
    std::vector<std::string> shown, asked, sunk;
  } cases[] = {
      {"no window open",
       {},
       {"transcribing", "inserting transcript=hello world action=ai", "done transcript=hello world action=ai", "idle"},
       {"hello world"},
       {}},
      {"an open fill-in form still wins",
       {"fillin"},
       {"transcribing", "done transcript=hello world action=sink", "idle"},
       {},
       {"fillin hello world"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.open_windows = c.open;
    rig.snippets({{"hw", "hello world", "plain"}});  // the AI mode matches no snippet
    dictate_for_the_ai(rig);
    ASSERT_TRUE(rig.ended_with("idle")) << c.name << testing::PrintToString(rig.shown());
    EXPECT_EQ(rig.shown(), c.shown) << c.name;
    EXPECT_EQ(rig.asked_ai, c.asked) << c.name;
    EXPECT_EQ(rig.sunk, c.sunk) << c.name;
    EXPECT_TRUE(rig.expanded.empty() && rig.inserted.empty()) << c.name;
    EXPECT_FALSE(rig.keys.ai_mode()) << c.name;
  }
  // The next press of the dictation key dictates again, once the
  // cool-down after a session is over.
  Rig rig;
  dictate_for_the_ai(rig);
  ASSERT_TRUE(rig.ended_with("idle"));
  rig.pacer.sleep(PttMachine::kAfterCancel);
  rig.dictate(16000);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(rig.mutex);
    return rig.inserted.size() == 1;
  }, 10s));
  EXPECT_EQ(rig.asked_ai, std::vector<std::string>{"hello world"});
}

// What the dictation skill is asked and what lands: the AI's rewrite, or
// the words as they were said whenever it has nothing usable.
constexpr std::string_view kSpoken = "so this is what i said out loud";

std::string chat_answer(std::string content) {
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", std::move(content)}}}}}}}.dump();
}

struct SkillRig : Rig {
  SkillRig() {
    EXPECT_TRUE(provider.start());
    speech.answer({FakeSpeech::text(std::string(kSpoken))});
    config->ai_providers = {ai::testing::settings_provider(provider, "fake-ai", "sk-test")};
    config->ai_default_provider_id = "fake-ai";
    config->voice_dictation_skill_id = " __tvl_voice_clean__ ";
  }
  // Three seconds of speech: dictation, not a command.
  void speak() { dictate(48000); }
  std::size_t rewrites() {
    std::size_t n = 0;
    for (const auto& r : provider.requests()) n += r.path == "/v1/chat/completions" ? 1 : 0;
    return n;
  }
  ai::testing::FakeProvider provider;
};

TEST(DictationSkillTest, TheRewriteIsInsertedWithoutItsFence) {
  tvl_testing::LogCapture log;
  SkillRig rig;
  rig.provider.answer("/v1/chat/completions", {.body = chat_answer("```text\nSo, this is what I said out loud.\n```")});
  rig.speak();
  ASSERT_TRUE(rig.ended_with("idle")) << testing::PrintToString(rig.shown());
  EXPECT_EQ(rig.inserted, std::vector<std::string>{"So, this is what I said out loud."});
  EXPECT_EQ(rig.shown(), (std::vector<std::string>{"transcribing",
                                                   "transcribing transcript=so this is what i said out loud action=skill",
                                                   "inserting transcript=So, this is what I said out loud. action=skill",
                                                   "done transcript=33 action=skill", "idle"}));
  EXPECT_EQ(rig.session.last_voice_text(), "So, this is what I said out loud.");
  const auto requests = rig.provider.requests();
  ASSERT_EQ(requests.size(), 1U);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"],
            "Clean up this spoken transcript. Fix punctuation and obvious ASR errors. Preserve meaning and language. "
            "Do not summarize, translate, or add commentary. Return only the cleaned text.\n\n" +
                std::string(kSpoken));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  // Neither the words nor the rewrite reach the log.
  EXPECT_FALSE(log.contains("out loud")) << testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("[voice] skill apply id= __tvl_voice_clean__  provider=None"));
}

TEST(DictationSkillTest, NothingUsableFromTheAiInsertsTheWordsAsSaid) {
  const struct {
    const char* name;
    ai::testing::CannedAnswer answer;
    std::function<void(Config&)> settings;
    std::size_t rewrites;
  } cases[] = {
      {"only a fence", {.body = chat_answer("```")}, [](Config&) {}, 1},
      {"a blank answer", {.body = chat_answer("  \n")}, [](Config&) {}, 1},
      {"the provider fails", {.status = 500, .body = R"({"error":{"message":"down"}})"}, [](Config&) {}, 1},
      {"an answer that is no JSON", {.body = "<html>"}, [](Config&) {}, 1},
      {"no provider configured", {.body = chat_answer("unused")}, [](Config& c) { c.ai_providers.clear(); }, 0},
      {"a skill that names no skill", {.body = chat_answer("unused")},
       [](Config& c) { c.voice_dictation_skill_id = "gone"; }, 0},
      {"a template without the transcript", {.body = chat_answer("unused")},
       [](Config& c) {
         c.voice_dictation_skill_id = "mine";
         tvl_models::AiSkillConfig mine;
         mine.id = "mine";
         mine.prompt_template = "Rewrite {{currentContent}}";
         c.ai_skills = {mine};
       },
       0},
  };
  for (const auto& c : cases) {
    SkillRig rig;
    rig.provider.answer("/v1/chat/completions", c.answer);
    c.settings(*rig.config);
    rig.speak();
    ASSERT_TRUE(rig.ended_with("idle")) << c.name << testing::PrintToString(rig.shown());
    EXPECT_EQ(rig.inserted, std::vector<std::string>{std::string(kSpoken)}) << c.name;
    EXPECT_EQ(rig.rewrites(), c.rewrites) << c.name;
    EXPECT_EQ(rig.session.last_voice_text(), kSpoken) << c.name;
  }
}

TEST(DictationSkillTest, AShortCommandIsNeverRewritten) {
  SkillRig rig;
  rig.provider.answer("/v1/chat/completions", {.body = chat_answer("rewritten")});
  rig.dictate(16000);  // one second: a command
  ASSERT_TRUE(rig.ended_with("idle"));
  EXPECT_EQ(rig.inserted, std::vector<std::string>{std::string(kSpoken)});
  EXPECT_EQ(rig.rewrites(), 0U);
}

TEST(DictationSkillTest, ACancelWhileTheAiWorksInsertsNothingEvenWhenItAnswersLater) {
  SkillRig rig;
  rig.provider.answer("/v1/chat/completions", {.body = chat_answer("too late"), .delay = 1500ms});
  rig.speak();
  ASSERT_TRUE(eventually([&] {
    const auto last = rig.session.last_state();
    return last && last->action == "skill";
  }, 10s));
  const auto cancelled_at = std::chrono::steady_clock::now();
  rig.keys.cancel_voice_recording();
  ASSERT_TRUE(rig.ended_with("idle"));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  ASSERT_TRUE(eventually([&] { return rig.rewrites() == 1; }, 5s));
  std::this_thread::sleep_for(2s);  // the answer has come and gone
  EXPECT_TRUE(rig.inserted.empty()) << testing::PrintToString(rig.inserted);
  EXPECT_EQ(rig.shown().back(), "idle");
}

TEST(DictationSkillTest, StoppingTheSessionEndsTheRewriteItWaitsFor) {
  auto rig = std::make_unique<SkillRig>();
  rig->provider.answer("/v1/chat/completions", {.body = chat_answer("never"), .delay = 10s});
  rig->speak();
  ASSERT_TRUE(eventually([&] {
    const auto last = rig->session.last_state();
    return last && last->action == "skill";
  }, 10s));
  const auto stopped_at = std::chrono::steady_clock::now();
  rig->session.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
  EXPECT_TRUE(rig->inserted.empty());
}

}  // namespace
}  // namespace tavrel_lib::voice
