// The token exchange against a token endpoint on 127.0.0.1: what it sends,
// how each kind of reply ends, and what reaches the log.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "sample_provider.h"
#include "tavrel_lib/oauth/token_exchange.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/loopback_server.h"

namespace tavrel_lib::oauth {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

class TokenExchange : public testing::Test {
 protected:
  void SetUp() override {
    server_.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        reply = reply_;
      }
      if (request.has_param("slow")) std::this_thread::sleep_for(1s);
      response.status = reply.status;
      response.set_content(reply.body, reply.type);
    });
    ASSERT_TRUE(server_.start());
  }

  OAuthProviderConfig provider() const {
    auto p = sample_provider();
    p.id = "host";
    p.token_url = server_.url("/token");
    p.client_secret = "client-secret-1";
    p.redirect_uri.reset();
    return p;
  }
  void reply(Reply r) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(r);
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  tvl_testing::LoopbackServer server_;
  std::mutex mutex_;
  Reply reply_;
  std::vector<httplib::Request> requests_;
};

TEST_F(TokenExchange, SendsTheFormInItsOrderAndNoSecretReachesTheLog) {
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  auto p = provider();
  p.client_id = " cid ";
  p.client_secret = "s e/cret";
  p.redirect_uri = " https://app.example/cb ";
  p.token_params = {{"grant_type", "authorization_code"}, {"audience", "x"}, {" ", "blank key"}, {"empty", ""}};
  reply({200, R"({"access_token":"gho_tokenvalue","scope":"gist"})"});
  const auto token = exchange_code_for_token(p, "c+d");
  ASSERT_TRUE(token.has_value()) << token.error();
  EXPECT_EQ(*token, "gho_tokenvalue");
  ASSERT_EQ(requests().size(), 1u);
  const auto sent = requests()[0];
  EXPECT_EQ(sent.body,
            "client_id=+cid+&client_secret=s+e%2Fcret&code=c%2Bd&redirect_uri=https%3A%2F%2Fapp.example%2Fcb"
            "&audience=x&empty=&grant_type=authorization_code");
  EXPECT_EQ(sent.get_header_value("Accept"), "application/json");
  EXPECT_EQ(sent.get_header_value("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(log.with("client_secret=s e/*** (len=8)&code=c+d*** (len=3)").size(), 1u);
  EXPECT_EQ(log.with("gho_*** (len=14)").size(), 1u) << testing::PrintToString(log.lines());
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("gho_tokenvalue"), std::string::npos) << line;
    EXPECT_EQ(line.find("s e/cret"), std::string::npos) << line;
  }
}

TEST_F(TokenExchange, EachReplyEndsAsItSays) {
  const struct {
    const char* name;
    Reply reply;
    std::expected<std::string, std::string> result;
    const char* token_field = "access_token";
  } cases[] = {
      {"a token", {200, R"({"access_token":"t1"})"}, "t1"},
      {"a token beside a null error", {200, R"({"access_token":"t1","error":null})"}, "t1"},
      {"an error with a 400", {400, R"({"error":"bad_verification_code"})"},
       std::unexpected("OAuth error: bad_verification_code - Unknown error")},
      {"an error with a 200 and a token", {200, R"({"error":"e","error_description":"d","access_token":"t"})"},
       std::unexpected("OAuth error: e - d")},
      {"a null error alone", {200, R"({"error":null})"}, std::unexpected("OAuth error: null - Unknown error")},
      {"an object error", {200, R"({"error":{"a":1},"error_description":5})"},
       std::unexpected(R"(OAuth error: {"a":1} - Unknown error)")},
      {"an HTML page", {502, "<html>Bad gateway</html>", "text/html"},
       std::unexpected("Failed to parse response: invalid JSON")},
      {"a numeric token", {200, R"({"access_token":5})"}, std::unexpected("No access_token in OAuth response for host")},
      {"an array", {200, R"(["t1"])"}, std::unexpected("No access_token in OAuth response for host")},
      {"another token field", {200, R"({"access_token":"t1","token":"t2"})"}, "t2", "token"},
      {"bytes that are not UTF-8", {200, "{\"access_token\":\"a\xff\"}"}, "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto p = provider();
    p.access_token_field = c.token_field;
    EXPECT_EQ(exchange_code_for_token(p, "code-1"), c.result) << c.name;
  }
}

TEST_F(TokenExchange, AFormEncodedTokenIsRefusedAndNeverLogged) {
  tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  reply({200, "access_token=gho_formsecret&scope=gist", "application/x-www-form-urlencoded"});
  EXPECT_EQ(exchange_code_for_token(provider(), "code-1").error(), "Failed to parse response: invalid JSON");
  EXPECT_EQ(log.with("Failed to parse token response for host as JSON").size(), 1u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("gho_formsecret"), std::string::npos) << line;
}

TEST_F(TokenExchange, NothingIsSentWithoutAClientAndAFailedRequestSaysSo) {
  const struct {
    void (*change)(OAuthProviderConfig&);
    const char* error;
  } missing[] = {
      {[](OAuthProviderConfig& p) { p.client_id = " "; p.token_url = ""; }, "OAuth provider host is missing client_id"},
      {[](OAuthProviderConfig& p) { p.client_secret = ""; }, "OAuth provider host is missing client_secret"},
      {[](OAuthProviderConfig& p) { p.token_url = "\t"; }, "OAuth provider host is missing token_url"},
  };
  for (const auto& m : missing) {
    auto p = provider();
    m.change(p);
    EXPECT_EQ(exchange_code_for_token(p, "code-1").error(), m.error);
  }
  EXPECT_TRUE(requests().empty());

  auto plain = provider();
  plain.token_url = "http://example.com/token";
  EXPECT_EQ(exchange_code_for_token(plain, "code-1").error(),
            "Request failed: the token endpoint must use https: http://example.com");

  auto slow = provider();
  slow.token_url = server_.url("/token?slow=1");
  reply({200, R"({"access_token":"late"})"});
  const auto late = exchange_code_for_token(slow, "code-1", {.timeout = 200ms});
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("Request failed: ")) << late.error();

  auto gone = provider();
  server_.stop();
  const auto refused = exchange_code_for_token(gone, "code-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Request failed: ")) << refused.error();
}

}  // namespace
}  // namespace tavrel_lib::oauth
