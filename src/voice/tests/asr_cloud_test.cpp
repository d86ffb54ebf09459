// A transcription as a cloud service gets it: the vendor's own host name
// resolved to 127.0.0.1, served over TLS with a certificate from an
// authority the test makes, so that the segment form is asked for, the
// language sent and the answer's segments filtered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "tavrel_lib/voice/whisper.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/test_authority.h"

namespace tavrel_lib::voice::asr {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHost = "api.openai.com";

class CloudAsr : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(authority_.make(dir_.path(), std::string(kHost), error)) << error;
    server_ = std::make_unique<httplib::SSLServer>(authority_.certificate.c_str(), authority_.key.c_str());
    ASSERT_TRUE(server_->is_valid());
    connections_ = std::make_unique<tvl_testing::ConnectionCounter>(*server_, 16);
    server_->set_tcp_nodelay(true);
    // A service keeps a connection for many requests.
    server_->set_keep_alive_max_count(1000);
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        for (const auto& [name, part] : req.files) fields_[name] = part.content;
        authorization_ = req.get_header_value("Authorization");
      }
      std::this_thread::sleep_for(delay_.load());
      res.set_content(R"({"text":" Hello there world","segments":[
          {"text":" Hello","avg_logprob":-0.2,"no_speech_prob":0.1,"compression_ratio":1.1},
          {"text":" there","avg_logprob":-1.5},
          {"text":" world","avg_logprob":-0.3}]})",
                      "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    ASSERT_TRUE(tvl_testing::eventually([this] { return server_->is_running(); }, 5s));
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  tvl_testing::TempDir dir_;
  tvl_testing::TestAuthority authority_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<tvl_testing::ConnectionCounter> connections_;
  std::atomic<std::chrono::milliseconds> delay_{0ms};
  std::mutex mutex_;
  std::thread thread_;
  int port_ = 0;
  std::map<std::string, std::string> fields_;
  std::string authorization_;

  AsrClients::Options trusting() const {
    return {.user_agent = "Tavrel/test",
            .resolve = {std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"},
            .ca_file = authority_.ca.string()};
  }
  AsrRequest request() const {
    return {.api_key = " sk-cloud ",
            .endpoint = "https://" + std::string(kHost) + ":" + std::to_string(port_) + "/v1/",
            .model = "whisper-1",
            .kind = "",
            .language = " en ",
            .prompt = "Tavrel"};
  }
  const std::vector<std::int16_t> clip_ = std::vector<std::int16_t>(32000, 0);
};

TEST_F(CloudAsr, TheVendorsHostGetsTheSegmentFormAndItsAnswerIsFiltered) {
  const AsrClients clients(trusting());
  std::atomic<bool> cancel{false};
  const auto transcript = transcribe(clients, request(), clip_, cancel);
  ASSERT_TRUE(transcript) << transcript.error().text();
  EXPECT_EQ(*transcript, (Transcript{"Hello world", 2000}));
  EXPECT_EQ(authorization_, "Bearer sk-cloud");
  EXPECT_EQ(fields_["response_format"], "verbose_json");
  EXPECT_EQ(fields_["temperature"], "0");
  EXPECT_EQ(fields_["language"], "en");
  EXPECT_EQ(fields_["prompt"], "Tavrel");
  EXPECT_EQ(fields_["model"], "whisper-1");

  // Without the authority the certificate is refused: a transport failure.
  const AsrClients untrusting({.user_agent = "Tavrel/test",
                               .resolve = {std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"}});
  const auto refused = transcribe(untrusting, request(), clip_, cancel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TvlVoiceError::Kind::Http);
}

TEST_F(CloudAsr, DictationsReuseTheirTlsConnectionsAndKeepAtMostEight) {
  const AsrClients clients(trusting());
  std::atomic<bool> cancel{false};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(transcribe(clients, request(), clip_, cancel));
  EXPECT_EQ(connections_->accepted(), 1U);

  delay_ = 300ms;
  std::vector<std::thread> dictations;
  for (int i = 0; i < 12; ++i) {
    dictations.emplace_back([&] { EXPECT_TRUE(transcribe(clients, request(), clip_, cancel)); });
  }
  for (auto& dictation : dictations) dictation.join();
  // Each at once had its own; the kept one among them, eleven new.
  EXPECT_EQ(connections_->accepted(), 12U);
  EXPECT_TRUE(tvl_testing::eventually([this] { return connections_->open() == 8; }, 5s)) << connections_->open();
  delay_ = 0ms;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(transcribe(clients, request(), clip_, cancel));
  EXPECT_EQ(connections_->accepted(), 12U);
}

}  // namespace
}  // namespace tavrel_lib::voice::asr
