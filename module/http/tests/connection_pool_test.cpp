#include "tvl_http/connection_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tvl_http/client.h"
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
    ASSERT_TRUE(server_.start());
  }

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

}  // namespace
}  // namespace tvl_http
