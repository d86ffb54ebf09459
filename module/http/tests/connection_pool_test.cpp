#include "tvl_http/connection_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tvl_http/client.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/loopback_server.h"

namespace tvl_http {
namespace {

using namespace std::chrono_literals;

class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // A server that keeps a connection for as long as its client does.
    s.set_keep_alive_max_count(100'000);
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Once"),
                      "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Once"),
                      "text/plain");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.set_content("late", "text/plain");
    });
    // Half an answer, then nothing until the test lets it go on.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("half", 4);
        for (int i = 0; i < 300 && !release_; ++i) std::this_thread::sleep_for(10ms);
        sink.write("rest", 4);
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(server_.start());
  }

  void TearDown() override { release_ = true; }

  // A request asked for its cancel every 20 ms, as a dictation's is.
  Request watched(const std::string& path, const std::atomic<bool>& cancel) const {
    return {.url = server_.url(path), .cancelled = [&cancel] { return cancel.load(); }, .cancel_poll = 20ms};
  }

  std::atomic<bool> release_{false};

  // Enough threads for every connection a test keeps open at once.
  tvl_testing::LoopbackServer server_{32};
};

TEST_F(PoolTest, SequentialRequestsShareOneConnectionAndUnpooledOnesDoNot) {
  Client pooled(ClientOptions{.connections = std::make_shared<ConnectionPool>()});
  for (int i = 0; i < 100; ++i) {
    auto res = pooled.send({.url = server_.url("/echo")});
    ASSERT_TRUE(res.has_value()) << res.error().text();
    ASSERT_EQ(res->status, 200);
  }
  EXPECT_EQ(server_.accepted(), 1u);

  Client plain;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(plain.send({.url = server_.url("/echo")}).has_value());
  EXPECT_EQ(server_.accepted(), 11u);
}

TEST_F(PoolTest, AReusedTransferCarriesNothingOfTheRequestBefore) {
  Client pooled(ClientOptions{.connections = std::make_shared<ConnectionPool>()});
  auto put = pooled.send(
      {.method = "PUT", .url = server_.url("/echo"), .headers = {{"X-Once", "1"}}, .body = "b"});
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->body, "PUT|b|1");
  auto get = pooled.send({.url = server_.url("/echo")});
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "GET||");
  EXPECT_EQ(server_.accepted(), 1u);
}

TEST_F(PoolTest, RequestsAtOnceEachHaveAConnectionAndAtMostTheBoundStaysOpen) {
  auto pool = std::make_shared<ConnectionPool>(6);
  Client pooled(ClientOptions{.connections = pool});
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back(
        [&] { EXPECT_TRUE(pooled.send({.url = server_.url("/slow")}).has_value()); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(server_.accepted(), 10u);
  EXPECT_EQ(pool->idle(), 6u);

  // The six kept serve what follows; nothing new is opened.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pooled.send({.url = server_.url("/echo")}).has_value());
  EXPECT_EQ(server_.accepted(), 10u);
}

TEST_F(PoolTest, AFailedExchangeIsNotKept) {
  auto pool = std::make_shared<ConnectionPool>();
  Client pooled(ClientOptions{.connections = pool});
  auto late = pooled.send({.url = server_.url("/slow"), .timeout = 50ms});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(pool->idle(), 0u);
  ASSERT_TRUE(pooled.send({.url = server_.url("/echo")}).has_value());
  EXPECT_EQ(pool->idle(), 1u);
}

TEST_F(PoolTest, RequestsWatchedForTheirCancelKeepTheirConnectionUntilOneIsCancelled) {
  auto pool = std::make_shared<ConnectionPool>();
  Client pooled(ClientOptions{.connections = pool});
  std::atomic<bool> cancel{false};
  for (int i = 0; i < 5; ++i) {
    auto res = pooled.send(watched("/echo", cancel));
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(res->body, "GET||");
  }
  EXPECT_EQ(server_.accepted(), 1u);
  EXPECT_EQ(pool->idle(), 1u);

  // Cancelled in the middle of an answer, on the kept connection.
  std::atomic<std::chrono::steady_clock::rep> cancelled_at{0};
  std::thread owner([&] {
    std::this_thread::sleep_for(200ms);
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel = true;
  });
  auto stopped = pooled.send(watched("/stall", cancel));
  const auto answered = std::chrono::steady_clock::now().time_since_epoch().count();
  owner.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpError::Kind::Aborted);
  EXPECT_LT(std::chrono::steady_clock::duration(answered - cancelled_at.load()), 100ms);
  EXPECT_EQ(pool->idle(), 0u);
  release_ = true;
  EXPECT_TRUE(tvl_testing::eventually([&] { return server_.open() == 0; }, 5s));

  // The rest of that answer reaches no one: the next request has a
  // connection of its own and reads its own answer.
  cancel = false;
  auto next = pooled.send(watched("/echo", cancel));
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->body, "GET||");
  EXPECT_EQ(server_.accepted(), 2u);
}

TEST_F(PoolTest, AConnectionIdlePastItsAgeIsClosedAndNotUsedAgain) {
  auto pool = std::make_shared<ConnectionPool>(ConnectionPool::kDefaultIdle, 400ms);
  Client pooled(ClientOptions{.connections = pool});
  ASSERT_TRUE(pooled.send({.url = server_.url("/echo")}).has_value());
  ASSERT_TRUE(pooled.send({.url = server_.url("/echo")}).has_value());
  EXPECT_EQ(server_.accepted(), 1u);
  EXPECT_EQ(server_.open(), 1u);
  // Closed by the pool once its age has passed, with no request to find it.
  EXPECT_TRUE(tvl_testing::eventually([&] { return server_.open() == 0; }, 5s));
  EXPECT_EQ(pool->idle(), 0u);
  ASSERT_TRUE(pooled.send({.url = server_.url("/echo")}).has_value());
  EXPECT_EQ(server_.accepted(), 2u);
}

TEST_F(PoolTest, TheBoundOnWaitingConnectionsIsEachServers) {
  tvl_testing::LoopbackServer other(32);
  other.server().set_keep_alive_max_count(100'000);
  other.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(other.start());
  auto pool = std::make_shared<ConnectionPool>(2);
  Client pooled(ClientOptions{.connections = pool});
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    const std::string url = (i % 2 == 0 ? server_ : other).url("/slow");
    callers.emplace_back([&pooled, url] { EXPECT_TRUE(pooled.send({.url = url}).has_value()); });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(pool->idle(), 4u);
  EXPECT_TRUE(tvl_testing::eventually([&] { return server_.open() == 2 && other.open() == 2; }, 5s));

  // One server's requests use its own kept connections, not the other's.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pooled.send({.url = other.url("/slow")}).has_value());
  EXPECT_EQ(other.accepted(), 4u);
  EXPECT_EQ(server_.open(), 2u);
}

}  // namespace
}  // namespace tvl_http
