// The background route over real HTTP on 127.0.0.1: what the overlay's
// page gets for each token, what other pages and other users get.
#include "tavrel_lib/capture/bg_http.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "http_clients.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::capture::bg_http {
namespace {

using namespace std::chrono_literals;
using tvl_loopback::testing::Reply;
using tvl_loopback::testing::Socket;

struct Route : ::testing::Test {
  void SetUp() override {
    auto started = serve_capture_background(state);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    port = state->bg_http_port();
    ASSERT_NE(port, 0);
    ASSERT_EQ(port, server->port());
  }
  void TearDown() override {
    if (server) server->stop(1s);
  }

  Reply ask(const std::string& method, const std::string& target,
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.insert(headers.begin(), {"Host", "127.0.0.1:" + std::to_string(port)});
    Socket socket(port);
    EXPECT_TRUE(socket.send(tvl_loopback::testing::http1_request(method, target, headers)));
    auto reply = socket.read_http1(method == "HEAD");
    EXPECT_TRUE(reply) << method << " " << target;
    return reply.value_or(Reply{});
  }

  std::uint64_t store(std::uint32_t width, std::uint32_t height, char fill) {
    return state->store_capture_background_memory(
                     width, height, std::make_shared<const std::string>(std::size_t{width} * height * 4, fill))
        .value();
  }

  std::shared_ptr<session::CaptureState> state = std::make_shared<session::CaptureState>();
  std::unique_ptr<tvl_loopback::LoopbackServer> server;
  std::uint16_t port = 0;
};

void expect_cors(const Reply& reply) {
  EXPECT_EQ(reply.header("access-control-allow-origin"), "app://localhost");
  EXPECT_EQ(reply.header("access-control-allow-methods"), "GET, OPTIONS");
  EXPECT_EQ(reply.header("access-control-allow-headers"), "*");
  EXPECT_EQ(reply.header("access-control-expose-headers"), "x-capture-width, x-capture-height");
}

TEST_F(Route, AnswersTheCurrentTokenAndNothingElse) {
  tvl_testing::LogCapture log;
  const auto first = store(3, 2, 'a');
  const auto current = store(4, 3, 'b');
  const std::string page_origin = "app://localhost";

  for (int i = 0; i < 2; ++i) {
    const auto got = ask("GET", "/capture-background/" + std::to_string(current), {{"Origin", page_origin}});
    EXPECT_EQ(got.status, 200);
    expect_cors(got);
    EXPECT_EQ(got.header("content-type"), "application/octet-stream");
    EXPECT_EQ(got.header("x-capture-width"), "4");
    EXPECT_EQ(got.header("x-capture-height"), "3");
    EXPECT_EQ(got.body, std::string(4 * 3 * 4, 'b'));
  }
  EXPECT_EQ(state->last_served_token(), current);

  state->mark_served(0);
  struct Case {
    std::string method, token;
    int status;
    bool cors;
  } const cases[] = {
      {"GET", "0", 204, true},                      // the page's warm-up
      {"GET", std::to_string(first), 404, true},    // replaced
      {"GET", "abc", 400, false},
      {"GET", "18446744073709551616", 400, false},  // 2^64
      {"OPTIONS", "5", 204, true},
      {"POST", std::to_string(current), 405, false},
  };
  for (const auto& c : cases) {
    const auto got = ask(c.method, "/capture-background/" + c.token);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.token;
    if (c.cors) {
      expect_cors(got);
      EXPECT_TRUE(got.body.empty());
    } else {
      EXPECT_TRUE(got.header("access-control-allow-origin").empty());
    }
  }
  EXPECT_EQ(state->last_served_token(), 0u);  // none of these served anything
  EXPECT_EQ(log.count("[Capture] bg http token miss or superseded: " + std::to_string(first)), 1u);
  EXPECT_EQ(ask("GET", "/other/1").status, 404);
}

TEST_F(Route, NoOtherPageHostOrUserReadsThePixels) {
  const auto token = store(2, 2, 'c');
  const std::string target = "/capture-background/" + std::to_string(token);
  const auto foreign_page = ask("GET", target, {{"Origin", "https://example.com"}});
  EXPECT_EQ(foreign_page.status, 403);
  EXPECT_TRUE(foreign_page.header("access-control-allow-origin").empty());
  EXPECT_EQ(foreign_page.body.find("cccc"), std::string::npos);

  Socket rebound(port);
  ASSERT_TRUE(rebound.send(tvl_loopback::testing::http1_request("GET", target, {{"Host", "evil.example:80"}})));
  EXPECT_EQ(rebound.read_http1()->status, 403);
  EXPECT_EQ(state->last_served_token(), 0u);

  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const auto theirs = tvl_loopback::testing::connect_as(
      tvl_loopback::testing::kNobody, port, 1,
      tvl_loopback::testing::http1_request("GET", target, {{"Host", "127.0.0.1:" + std::to_string(port)}}), 5s);
  EXPECT_EQ(theirs.closed, 1);
  EXPECT_EQ(theirs.answered, 0);
  EXPECT_EQ(state->last_served_token(), 0u);
}

TEST_F(Route, AnOlderAnswerOutlivesTheNextCapture) {
  // A big background in flight while the next capture replaces it: the
  // answer still sends all of the older bytes.
  const auto token = store(1024, 1024, 'd');
  Socket socket(port, 4096);
  ASSERT_TRUE(socket.send(tvl_loopback::testing::http1_request(
      "GET", "/capture-background/" + std::to_string(token), {{"Host", "127.0.0.1:" + std::to_string(port)}})));
  // The answer has begun (its first bytes wait in this side's small
  // buffer) before the next capture replaces the background.
  pollfd begun{socket.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&begun, 1, 10'000), 1);
  store(1, 1, 'e');
  const auto got = socket.read_http1();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, std::string(1024 * 1024 * 4, 'd'));
}

}  // namespace
}  // namespace tavrel_lib::capture::bg_http
