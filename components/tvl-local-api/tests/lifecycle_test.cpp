// Starting, replacing and stopping the server: what listens after each
// restart, what the log says, and how long a restart waits for clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_clients.h"
#include "served_store.h"
#include "tvl_local_api/routes.h"
#include "tvl_testing/log_capture.h"

namespace tvl_local_api::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LifecycleTest : public ServedStore {
 protected:
  std::expected<void, ListenError> apply(bool enabled, std::uint16_t port) {
    return api_.reload_with_config(db_, config(enabled, port));
  }
  // Starts a restart that stops the server, on a thread of its own.
  std::future<Clock::duration> restart() {
    return std::async(std::launch::async, [this] {
      const auto start = Clock::now();
      (void)apply(false, 0);
      return Clock::now() - start;
    });
  }

  std::string listening_line(std::uint16_t port) {
    return "[LocalAPI] listening on http://127.0.0.1:" + std::to_string(port);
  }
  tvl_testing::LogCapture log_;
};

TEST_F(LifecycleTest, EachRestartLeavesWhatTheRecordAsksFor) {
  const std::uint16_t first = free_port();
  std::uint16_t second = free_port();
  while (second == first) second = free_port();

  ASSERT_TRUE(apply(true, first).has_value());
  EXPECT_TRUE(listening(first));
  EXPECT_EQ(api_.listening_port(), first);
  EXPECT_EQ(log_.messages("tvl_local_api"), std::vector<std::string>{listening_line(first)});

  ASSERT_TRUE(apply(true, second).has_value());
  EXPECT_FALSE(listening(first));
  EXPECT_TRUE(listening(second));
  EXPECT_EQ(log_.count(listening_line(second)), 1U);

  ASSERT_TRUE(apply(false, second).has_value());
  EXPECT_FALSE(listening(second));
  EXPECT_EQ(api_.listening_port(), std::nullopt);

  // Off and straight on again on the same port binds, with a connection of
  // the old server still closing.
  ASSERT_TRUE(apply(true, second).has_value());
  {
    Socket socket(second);
    ASSERT_TRUE(socket.send(http1_request("GET", "/api/groups", {{"Host", "localhost:" + std::to_string(second)}})));
    EXPECT_EQ(socket.read_http1().value_or(Reply{}).status, 200);
    ASSERT_TRUE(apply(false, second).has_value());
  }
  ASSERT_TRUE(apply(true, second).has_value());
  EXPECT_TRUE(listening(second));

  // Enabled without a port: nothing listens and nothing is logged.
  log_.clear();
  ASSERT_TRUE(apply(true, 0).has_value());
  EXPECT_EQ(api_.listening_port(), std::nullopt);
  EXPECT_FALSE(listening(second));
  EXPECT_TRUE(log_.messages("tvl_local_api").empty());
}

TEST_F(LifecycleTest, PortInUseIsReportedAndTheNextRestartProceeds) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t taken = ntohs(address.sin_port);

  const auto failed = apply(true, taken);
  ASSERT_FALSE(failed.has_value());
  const std::string port = std::to_string(taken);
  EXPECT_EQ(failed.error().text(), "Local API could not listen on 127.0.0.1:" + port + ": Address already in use");
  EXPECT_EQ(log_.count("[LocalAPI] bind 127.0.0.1:" + port + " failed: Address already in use"), 1U);
  EXPECT_EQ(api_.listening_port(), std::nullopt);
  ::close(holder);

  const std::uint16_t free = free_port();
  ASSERT_TRUE(apply(true, free).has_value());
  EXPECT_TRUE(listening(free));
}

TEST_F(LifecycleTest, UnreadableSettingsAtStartUpStartNothing) {
  ASSERT_TRUE(db_->put("config_id_shared", "{\"name\":").has_value());
  api_.start_if_enabled(db_);
  EXPECT_EQ(api_.listening_port(), std::nullopt);
  const auto lines = log_.with("[LocalAPI] get_config failed: ");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].ends_with(", skipping")) << lines[0];
}

TEST_F(LifecycleTest, StartUpFollowsTheStoredSettings) {
  const std::uint16_t port = free_port();
  ASSERT_TRUE(db_->update_config([&](tvl_models::Config& c) {
                   c.local_api_enabled = true;
                   c.local_api_port = port;
                 })
                  .has_value());
  api_.start_if_enabled(db_);
  EXPECT_TRUE(listening(port));
}

// Restarts from many threads at once end with one server, which the slot
// records: every port but that one is closed.
TEST_F(LifecycleTest, OverlappingRestartsLeaveExactlyOneServer) {
  std::vector<std::uint16_t> ports;
  while (ports.size() < 4) {
    const auto p = free_port();
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  std::vector<std::thread> threads;
  for (int round = 0; round < 3; ++round) {
    for (const auto port : ports) threads.emplace_back([this, port] { (void)apply(true, port); });
  }
  for (auto& t : threads) t.join();
  const auto recorded = api_.listening_port();
  ASSERT_TRUE(recorded.has_value());
  for (const auto port : ports) EXPECT_EQ(listening(port), port == *recorded) << port;

  // The restart stops the one that is recorded; no other lingers.
  ASSERT_TRUE(apply(false, 0).has_value());
  for (const auto port : ports) EXPECT_FALSE(listening(port)) << port;
}

class DrainTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    // An answer far larger than the socket buffers between server and
    // client, so that it waits on the client to read it.
    file("file_id_big", std::string(12 * 1024 * 1024, 'x'));
    tvl_models::Snippet snippet = *db_->get_snippet("snippet_id_1").value();
    snippet.files.push_back("file_id_big");
    put(snippet.key, snippet.serialize());
    serve();
    big_ = route(*db_, "GET", "/api/files/file_id_big").body;
    ASSERT_EQ(route(*db_, "GET", "/api/files/file_id_big").status, 200);
  }

  std::string big_;
};

// A request in progress is answered in full before the restart returns.
TEST_F(DrainTest, RequestInProgressIsAnsweredBeforeTheRestartReturns) {
  Socket socket(port_, 4096);
  ASSERT_TRUE(socket.send(http1_request("GET", "/api/files/file_id_big", {{"Host", host()}})));
  // The first bytes show that the answer is being sent.
  std::string received = socket.receive(10s);
  ASSERT_FALSE(received.empty());

  auto stopping = restart();
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);
  while (received.size() < big_.size()) {
    const auto more = socket.receive(10s);
    if (more.empty()) break;
    received += more;
  }
  EXPECT_TRUE(received.ends_with(big_));
  EXPECT_TRUE(socket.closed_within(2s));
  EXPECT_LT(stopping.get(), 4s);
  EXPECT_FALSE(listening(port_));
}

// A client that never reads its answer holds the restart for the drain
// limit, then loses its connection.
TEST_F(DrainTest, ClientThatDoesNotReadIsClosedAfterTheDrainLimit) {
  Socket socket(port_, 4096);
  ASSERT_TRUE(socket.send(http1_request("GET", "/api/files/file_id_big", {{"Host", host()}})));
  ASSERT_FALSE(socket.receive(10s).empty());

  const auto took = restart().get();
  EXPECT_GE(took, kDrainLimit - 100ms);
  EXPECT_LT(took, kDrainLimit + 2s);
  EXPECT_TRUE(socket.closed_within(10s));
}

// Idle clients do not hold a restart: an HTTP/2 connection is told to go
// away and closed, an HTTP/1.1 keep-alive connection closed.
TEST_F(LifecycleTest, IdleConnectionsCloseAtOnce) {
  serve();
  Http2Client h2(port_);
  ASSERT_TRUE(h2.handshake());
  ASSERT_EQ(h2.request(h2_get(port_, "/api/groups")).value_or(Reply{}).status, 200);
  Socket h1(port_);
  ASSERT_TRUE(h1.send(http1_request("GET", "/api/groups", {{"Host", host()}})));
  ASSERT_EQ(h1.read_http1().value_or(Reply{}).status, 200);
  Http2Client silent(port_);  // connected, preface never sent

  const auto took = restart().get();
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(h2.closed_within(1s));
  EXPECT_TRUE(h1.closed_within(1s));
}

}  // namespace
}  // namespace tvl_local_api::testing
