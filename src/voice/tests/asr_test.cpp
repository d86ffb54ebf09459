// The speech-recognition client: the vendor, format, URL and time-out
// rules as tables, the reading of answers, and whole transcriptions
// against a fake whisper-compatible service on 127.0.0.1.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "orvane_utils/text.h"
#include "tavrel_lib/voice/clip.h"
#include "tavrel_lib/voice/whisper.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::voice::asr {
namespace {

using namespace std::chrono_literals;
using Format = AsrResponseFormat;

TEST(AsrProfile, VendorFromKeywordThenHost) {
  const struct {
    std::string_view kind, endpoint;
    AsrVendor vendor;
  } cases[] = {
      {" GROQ ", "https://example.net/v1", AsrVendor::Groq},
      {"whisper", "", AsrVendor::Whisper},
      {"custom", "https://api.openai.com/v1", AsrVendor::Custom},
      {"openai", "https://api.openai.com/v1", AsrVendor::Whisper},
      {"", "https://api.groq.com/openai/v1", AsrVendor::Groq},
      {"", "https://api.siliconflow.cn/v1", AsrVendor::SiliconFlow},
      {"", "https://open.bigmodel.cn/api/paas/v4", AsrVendor::Zhipu},
      {"", "https://api.stepfun.com/v1", AsrVendor::StepFun},
      {"", "https://openrouter.ai/api/v1", AsrVendor::OpenRouter},
      {"", "https://zenmux.ai/api/v1", AsrVendor::ZenMux},
      {"", "https://api.openai.com.proxy.example/v1", AsrVendor::Whisper},
      {"", "not a url", AsrVendor::Custom},
      {"", "", AsrVendor::Custom},
      {"siliconflow", "https://api.openai.com", AsrVendor::SiliconFlow},
      {"zenmux", "http://127.0.0.1:9", AsrVendor::ZenMux},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_vendor(c.kind, c.endpoint), c.vendor) << c.kind << c.endpoint;
}

TEST(AsrProfile, VerboseOnlyForWhisperAndGroqOffThisMachineWithAPlainModel) {
  for (const auto model : {"gpt-4o-mini-transcribe", "SenseVoiceSmall", "paraformer-zh", "funasr", "fun-asr-nano",
                           "glm-asr", "qwen3-asr", "stepaudio-2", "step-audio", "TeleSpeech", "tele-speech-asr"}) {
    EXPECT_EQ(asr_response_format(AsrVendor::Whisper, model, false), Format::Json) << model;
    EXPECT_EQ(asr_response_format(AsrVendor::Groq, model, false), Format::Json) << model;
  }
  EXPECT_EQ(asr_response_format(AsrVendor::Whisper, "whisper-1", false), Format::VerboseJson);
  EXPECT_EQ(asr_response_format(AsrVendor::Groq, " whisper-large-v3 ", false), Format::VerboseJson);
  EXPECT_EQ(asr_response_format(AsrVendor::Whisper, "whisper-1", true), Format::Json);
  for (const auto v : {AsrVendor::SiliconFlow, AsrVendor::Zhipu, AsrVendor::StepFun, AsrVendor::OpenRouter,
                       AsrVendor::ZenMux, AsrVendor::Custom}) {
    EXPECT_EQ(asr_response_format(v, "whisper-1", false), Format::Json);
  }
}

TEST(AsrProfile, TranscriptionUrls) {
  const struct {
    std::string_view endpoint, url;
  } cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1/audio/transcriptions"},
      {"  https://api.example.com/v1/ ", "https://api.example.com/v1/audio/transcriptions"},
      {"https://api.example.com/v1/audio/transcriptions/", "https://api.example.com/v1/audio/transcriptions"},
      {"https://api.example.com/v1/audio", "https://api.example.com/v1/audio/transcriptions"},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/audio/transcriptions"},
      {"https://api.example.com", "https://api.example.com/audio/transcriptions"},
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api/audio/transcriptions"},
      {"https://u:p@api.example.com:8443/v1?x=1#f", "https://u:p@api.example.com:8443/v1/audio/transcriptions?x=1#f"},
  };
  for (const auto& c : cases) {
    const auto url = transcription_url(c.endpoint);
    ASSERT_TRUE(url) << c.endpoint << " " << url.error().text();
    EXPECT_EQ(*url, c.url);
  }
  for (const auto bad : {"", "   ", "api.example.com/v1", "localhost:8080"}) {
    const auto url = transcription_url(bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().kind, TvlVoiceError::Kind::Asr);
    EXPECT_TRUE(url.error().text().starts_with("asr: parse Whisper base URL: ")) << url.error().text();
  }
}

TEST(AsrNet, TimeOutsGrowWithTheClip) {
  const struct {
    double clip, cloud, loopback;
  } cases[] = {{0, 30, 90},      {10, 30, 90},     {20, 30, 90},    {30, 35, 90},   {120, 80, 90},
               {150, 95, 95},    {200, 120, 120},  {250, 120, 120}, {21.5, 30.75, 90}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(asr_timeout(c.clip).count(), c.cloud) << c.clip;
    EXPECT_DOUBLE_EQ(asr_timeout_loopback(c.clip).count(), c.loopback) << c.clip;
  }
  EXPECT_DOUBLE_EQ(asr_timeout(std::nan("")).count(), 30.0);
}

TEST(AsrNet, LoopbackUrls) {
  for (const auto yes : {"http://localhost", "http://LocalHost:8080/v1", "http://127.0.0.1", "https://127.5.6.7:9/x",
                         "http://[::1]:8080/v1", " http://localhost/ "}) {
    EXPECT_TRUE(is_loopback_url(yes)) << yes;
  }
  for (const auto no : {"http://0.0.0.0:8080", "http://[::ffff:127.0.0.1]/", "http://localhost.localdomain/",
                        "localhost:8080", "", "http://128.0.0.1", "https://api.openai.com"}) {
    EXPECT_FALSE(is_loopback_url(no)) << no;
  }
}

TEST(AsrError, DisplayedWithTheKindsPrefix) {
  EXPECT_EQ(TvlVoiceError::asr("cancelled").text(), "asr: cancelled");
  EXPECT_EQ(TvlVoiceError::http("Connection refused").text(), "http: Connection refused");
  EXPECT_EQ((TvlVoiceError{TvlVoiceError::Kind::Other, "x"}).text(), "x");
}

TEST(WhisperAnswer, PromptsAreCutAtCharactersNotBytes) {
  std::string long_prompt;
  for (int i = 0; i < 241; ++i) long_prompt += i % 2 == 0 ? "\xC3\xA9" : "a";
  const auto cut = clip_prompt(long_prompt);
  EXPECT_EQ(orvane_utils::text::char_count(cut), 240U);
  EXPECT_EQ(cut, std::string_view(long_prompt).substr(0, long_prompt.size() - 2));
  const std::string exact(240, 'x');
  EXPECT_EQ(clip_prompt(exact), exact);
}

TEST(WhisperAnswer, SegmentsThatLookInventedAreDropped) {
  const auto seg = [](std::string text, nlohmann::json stats) {
    stats["text"] = std::move(text);
    return stats;
  };
  const struct {
    const char* name;
    nlohmann::json stats;
    bool kept;
  } cases[] = {
      {"ordinary", {{"no_speech_prob", 0.1}, {"avg_logprob", -0.3}, {"compression_ratio", 1.2}}, true},
      {"compression 2.4", {{"compression_ratio", 2.4}}, true},
      {"compression 2.41", {{"compression_ratio", 2.41}}, false},
      {"compression 3 as an integer", {{"compression_ratio", 3}}, false},
      {"compression as a string", {{"compression_ratio", "3"}}, true},
      {"logprob -0.6, no speech 0.6", {{"avg_logprob", -0.6}, {"no_speech_prob", 0.6}}, true},
      {"logprob -0.6, no speech 0.61", {{"avg_logprob", -0.6}, {"no_speech_prob", 0.61}}, false},
      {"logprob -1.0", {{"avg_logprob", -1.0}}, true},
      {"logprob -1.01", {{"avg_logprob", -1.01}}, false},
      {"no statistics", nlohmann::json::object(), true},
  };
  for (const auto& c : cases) {
    tvl_testing::LogCapture log;
    const nlohmann::json answer = {{"text", "top level"}, {"segments", {seg(" Hello", c.stats), seg(" world", {})}}};
    EXPECT_EQ(extract_confident_text(answer), c.kept ? "Hello world" : "world") << c.name;
    EXPECT_EQ(log.count("[whisper] drop hallucination: "), c.kept ? 0U : 1U) << c.name;
  }
  {
    tvl_testing::LogCapture log;
    const nlohmann::json answer = {{"segments", {seg(" x", {{"avg_logprob", -2.0}, {"compression_ratio", 1.0}})}}};
    EXPECT_EQ(extract_confident_text(answer), "");
    EXPECT_EQ(log.count("[whisper] drop hallucination: no_speech=0 avg_logprob=-2 compression=1"), 1U);
  }
  {
    tvl_testing::LogCapture log;
    const nlohmann::json answer = {{"text", "words"}, {"segments", {seg("  ", {{"compression_ratio", 9.0}})}}};
    EXPECT_EQ(extract_confident_text(answer), "");  // the top-level text is no fall-back
    EXPECT_EQ(log.count("[whisper] drop hallucination"), 0U);
  }
}

TEST(WhisperAnswer, HeadingMarkersAloneAreNoSpeech) {
  const struct {
    nlohmann::json answer;
    std::string text;
  } cases[] = {
      {{{"text", "###"}}, ""},
      {{{"text", " # "}}, ""},
      {{{"text", "# Title"}}, "# Title"},
      {{{"text", ""}}, ""},
      {{{"text", 7}}, ""},
      {{{"text", " Hi "}, {"segments", nlohmann::json::array()}}, "Hi"},
      {{{"segments", {{{"text", " ##"}}, {{"text", "#"}}}}}, ""},
      {{{"segments", {{{"text", " #"}}, {{"text", " words"}}}}}, "# words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_confident_text(c.answer), c.text) << c.answer.dump();
    if (!c.answer.contains("segments")) {
      EXPECT_EQ(plain_text(c.answer), c.text) << c.answer.dump();
    }
  }
  EXPECT_FALSE(is_placeholder_heading(""));
  EXPECT_FALSE(is_placeholder_heading("  "));
  EXPECT_TRUE(is_placeholder_heading("#"));
}

// The verbose form is asked for only off this machine: shaped here, it is
// the request a cloud service would get.
TEST(WhisperRequest, TheCloudProfileAsksForSegmentsAndSendsTheLanguage) {
  const std::int16_t samples[] = {1, 2};
  const auto wav = encode_wav_16k_mono(samples);
  const AsrRequest request{.api_key = " sk-1 ",
                           .endpoint = "https://api.openai.com/v1",
                           .model = "whisper-1",
                           .kind = "",
                           .language = " en ",
                           .prompt = " names "};
  const auto prepared = prepare_transcription(request, wav, 1.0);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->format, Format::VerboseJson);
  EXPECT_EQ(prepared->request.url, "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(prepared->request.timeout, 30s);
  EXPECT_EQ(prepared->request.max_redirects, 0);
  std::vector<std::string> names;
  for (const auto& part : prepared->request.multipart) names.push_back(part.name + "=" + (part.filename ? "" : part.data));
  EXPECT_EQ(names, (std::vector<std::string>{"model=whisper-1", "file=", "response_format=verbose_json",
                                             "temperature=0", "language=en", "prompt=names"}));
  EXPECT_EQ(prepared->request.headers, (tvl_http::Headers{{"Authorization", "Bearer sk-1"}}));

  auto plain = request;
  plain.model = "qwen3-asr";
  const auto text_only = prepare_transcription(plain, wav, 1.0);
  ASSERT_TRUE(text_only);
  EXPECT_EQ(text_only->request.multipart.size(), 3U);  // model, file, prompt: no language without segments
}

TEST(WhisperRequest, AKeyNeverTravelsInTheClear) {
  const std::int16_t samples[] = {1};
  const auto wav = encode_wav_16k_mono(samples);
  const AsrRequest remote_http{.api_key = "sk-secret", .endpoint = "http://asr.example.com/v1", .model = "m"};
  const auto refused = prepare_transcription(remote_http, wav, 1.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TvlVoiceError::Kind::Asr);
  EXPECT_EQ(refused.error().text().find("sk-secret"), std::string::npos);
  auto keyless = remote_http;
  keyless.api_key = "   ";
  EXPECT_TRUE(prepare_transcription(keyless, wav, 1.0));
  auto local = remote_http;
  local.endpoint = "http://127.0.0.1:9/v1";
  EXPECT_TRUE(prepare_transcription(local, wav, 1.0));
}

// A fake whisper-compatible service: it keeps what it was sent and answers
// as the test tells it.
class FakeAsr : public ::testing::Test {
 protected:
  struct Part {
    std::string name, filename, content_type, data;
  };
  struct Seen {
    std::string path, authorization, content_type, body;
    bool has_authorization = false;
    std::vector<Part> parts;  // a form's, in the order sent
  };

  void SetUp() override {
    // A service keeps a connection for many requests.
    server_.server().set_keep_alive_max_count(1000);
    server_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      Seen seen{req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"), {},
                req.has_header("Authorization")};
      if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& header) {
              seen.parts.push_back({header.name, header.filename, header.content_type, {}});
              return true;
            },
            [&](const char* data, std::size_t n) {
              seen.parts.back().data.append(data, n);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t n) {
          seen.body.append(data, n);
          return true;
        });
      }
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      // A copy: a test may give the next answer while a late handler of
      // the one before still runs.
      std::function<void(const httplib::Request&, httplib::Response&)> answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      answer(req, res);
    });
    ASSERT_TRUE(server_.start());
  }

  void TearDown() override { release_ = true; }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  AsrRequest request(std::string kind = "") const {
    return {.api_key = "", .endpoint = server_.url("/v1"), .model = "whisper-1", .kind = std::move(kind)};
  }

  void set_answer(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  std::function<void(const httplib::Request&, httplib::Response&)> answer_ = [](const auto&, auto& res) {
    res.set_content(R"({"text":" hello world "})", "application/json");
  };
  // Lets the handlers of answers that stall go on; outlives the server.
  std::atomic<bool> release_{false};
  // Enough threads for every connection a test keeps open at once.
  tvl_testing::LoopbackServer server_{16};
  AsrClients clients_{AsrClients::Options{.user_agent = "Tavrel/test"}};
  std::atomic<bool> cancel_{false};
  const std::vector<std::int16_t> second_ = std::vector<std::int16_t>(16000, 0);

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(FakeAsr, AFormInTheOrderAndNamesTheServiceReads) {
  auto req = request();
  req.api_key = "  sk-local \t";
  req.language = "en";
  std::string prompt;
  for (int i = 0; i < 300; ++i) prompt += "\xE2\x82\xAC";  // three bytes a character
  req.prompt = prompt;
  tvl_testing::LogCapture log;
  const auto transcript = transcribe(clients_, req, second_, cancel_);
  ASSERT_TRUE(transcript) << transcript.error().text();
  EXPECT_EQ(*transcript, (Transcript{"hello world", 1000}));
  EXPECT_EQ(log.count("[whisper] duration_ms=1000 raw_chars=11 kept_chars=11"), 1U);
  const auto sent = seen();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(sent[0].authorization, "Bearer sk-local");
  // On this machine only the text is asked for, so no language goes.
  const auto& parts = sent[0].parts;
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0].name, "model");
  EXPECT_EQ(parts[0].data, "whisper-1");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].filename, "audio.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  const auto wav = encode_wav_16k_mono(second_);
  EXPECT_EQ(parts[1].data, std::string(wav.begin(), wav.end()));
  std::string cut;
  for (int i = 0; i < 240; ++i) cut += "\xE2\x82\xAC";
  EXPECT_EQ(parts[2].name, "prompt");
  EXPECT_EQ(parts[2].data, cut);
  // Nothing of the transcript or the key in the log.
  EXPECT_EQ(log.count("hello"), 0U);
  EXPECT_EQ(log.count("sk-local"), 0U);
}

TEST_F(FakeAsr, ABlankKeySendsNoAuthorization) {
  auto req = request();
  req.api_key = " \t ";
  ASSERT_TRUE(transcribe(clients_, req, second_, cancel_));
  ASSERT_EQ(seen().size(), 1U);
  EXPECT_FALSE(seen()[0].has_authorization);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST_F(FakeAsr, JsonBodiesForTheVendorsThatReadThem) {
  const std::vector<std::int16_t> clip = {1, -1, 300};
  const std::string data = base64(encode_wav_16k_mono(clip));
  const struct {
    const char* kind;
    std::string body;
  } cases[] = {
      {"openrouter", R"({"input_audio":{"data":")" + data + R"(","format":"wav"},"model":"whisper-1"})"},
      {"zenmux",
       R"({"enable_itn":true,"input_audio":{"data":")" + data + R"(","format":"wav"},"language":"de","model":"whisper-1"})"},
  };
  for (const auto& c : cases) {
    auto req = request(c.kind);
    req.language = " de ";
    req.prompt = "never sent";
    ASSERT_TRUE(transcribe(clients_, req, clip, cancel_)) << c.kind;
    const auto sent = seen();
    EXPECT_EQ(sent.back().body, c.body) << c.kind;
    EXPECT_EQ(sent.back().content_type, "application/json") << c.kind;
  }
}

TEST_F(FakeAsr, RefusalsAndOddAnswers) {
  const std::string long_body(10'000, 'x');
  const struct {
    const char* name;
    int status;
    std::string body;
    TvlVoiceError error;
  } cases[] = {
      {"401 with a body", 401, "bad key", TvlVoiceError::asr("401 Unauthorized: bad key")},
      {"a redirect is not followed", 302, "", TvlVoiceError::asr("302 Found: ")},
      {"a long body is cut", 500, long_body, TvlVoiceError::asr("500 Internal Server Error: " + long_body.substr(0, 500))},
      {"an answer that is no JSON", 200, "<html>", TvlVoiceError::http("error decoding response body: invalid JSON")},
  };
  for (const auto& c : cases) {
    answer_ = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(c.body, "text/plain");
    };
    const auto before = seen().size();
    const auto result = transcribe(clients_, request(), second_, cancel_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(seen().size(), before + 1) << c.name;  // one request, nothing followed
  }
}

TEST_F(FakeAsr, NothingIsSentForAnEmptyClipOrACancelledOne) {
  EXPECT_EQ(transcribe(clients_, request(), {}, cancel_), Transcript{});
  cancel_ = true;
  EXPECT_EQ(transcribe(clients_, request(), {}, cancel_), std::unexpected(TvlVoiceError::asr("cancelled")));
  EXPECT_EQ(transcribe(clients_, request(), second_, cancel_), std::unexpected(TvlVoiceError::asr("cancelled")));
  EXPECT_TRUE(seen().empty());
}

TEST_F(FakeAsr, DictationsOneAfterAnotherShareOneConnection) {
  for (int i = 0; i < 5; ++i) {
    const auto transcript = transcribe(clients_, request(), second_, cancel_);
    ASSERT_TRUE(transcript) << transcript.error().text();
    EXPECT_EQ(transcript->text, "hello world");
  }
  EXPECT_EQ(server_.accepted(), 1U);
}

TEST_F(FakeAsr, ManyAtOnceLeaveAtMostTwoConnectionsToALocalServer) {
  answer_ = [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(200ms);
    res.set_content(R"({"text":"at once"})", "application/json");
  };
  std::vector<std::thread> dictations;
  for (int i = 0; i < 10; ++i) {
    dictations.emplace_back([this] { EXPECT_TRUE(transcribe(clients_, request(), second_, cancel_)); });
  }
  for (auto& dictation : dictations) dictation.join();
  EXPECT_EQ(server_.accepted(), 10U);
  EXPECT_TRUE(tvl_testing::eventually([this] { return server_.open() == 2; }, 5s)) << server_.open();
  // The two kept serve the next dictations.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transcribe(clients_, request(), second_, cancel_));
  EXPECT_EQ(server_.accepted(), 10U);
}

TEST_F(FakeAsr, AConnectionUnusedPastItsAgeIsClosed) {
  const AsrClients short_lived({.user_agent = "Tavrel/test", .idle_age = 300ms});
  ASSERT_TRUE(transcribe(short_lived, request(), second_, cancel_));
  ASSERT_TRUE(transcribe(short_lived, request(), second_, cancel_));
  EXPECT_EQ(server_.accepted(), 1U);
  EXPECT_TRUE(tvl_testing::eventually([this] { return server_.open() == 0; }, 5s)) << server_.open();
  ASSERT_TRUE(transcribe(short_lived, request(), second_, cancel_));
  EXPECT_EQ(server_.accepted(), 2U);
}

TEST_F(FakeAsr, ACancelIsAnsweredWithin100msWhileWaitingAndWhileReading) {
  // A dictation before leaves its connection for the first cancelled one.
  ASSERT_TRUE(transcribe(clients_, request(), second_, cancel_));
  const struct {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> answer;
  } cases[] = {
      {"waiting for the head",
       [&](const httplib::Request&, httplib::Response& res) {
         for (int i = 0; i < 300 && !release_; ++i) std::this_thread::sleep_for(10ms);
         res.set_content(R"({"text":"late"})", "application/json");
       }},
      {"reading the body",
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
           sink.write(R"({"text":")", 9);
           for (int i = 0; i < 300 && !release_; ++i) std::this_thread::sleep_for(10ms);
           sink.write(R"("})", 2);
           sink.done();
           return true;
         });
       }},
  };
  for (const auto& c : cases) {
    set_answer(c.answer);
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> cancelled_at{0};
    std::thread owner([&] {
      std::this_thread::sleep_for(300ms);
      cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
      cancel = true;
    });
    const auto result = transcribe(clients_, request(), second_, cancel);
    const auto answered = std::chrono::steady_clock::now().time_since_epoch().count();
    owner.join();
    EXPECT_EQ(result, std::unexpected(TvlVoiceError::asr("cancelled"))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::duration(answered - cancelled_at.load()), 100ms) << c.name;
  }
  // A cancelled dictation's connection, with the rest of its answer still
  // to come, serves no other: each after it opened one of its own and the
  // last reads its own answer.
  release_ = true;
  set_answer([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"text":"after"})", "application/json");
  });
  const auto after = transcribe(clients_, request(), second_, cancel_);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(after->text, "after");
  EXPECT_EQ(server_.accepted(), 3U);
}

TEST_F(FakeAsr, AServiceThatIsNotThereIsATransportFailure) {
  auto req = request();
  server_.stop();
  const auto result = transcribe(clients_, req, second_, cancel_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TvlVoiceError::Kind::Http);
  EXPECT_TRUE(result.error().text().starts_with("http: ")) << result.error().text();
}

}  // namespace
}  // namespace tavrel_lib::voice::asr
