// The local HTTP API as the settings page drives it: through `set_config`
// with the program's own settings effects and the local API's service, on a
// real store, checked by connecting to 127.0.0.1 as other programs do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_settings_fixture.h"
#include "tavrel_lib/local_api/local_api_service.h"
#include "tvl_db/database.h"
#include "tvl_http/client.h"
#include "tvl_local_api/local_api.h"
#include "tvl_local_api/routes.h"
#include "tvl_models/json/io.h"
#include "tvl_testing/ports.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using tvl_testing::TakenPort;

class LocalApiSettingsTest : public testing::ServerSettingsTest {
 protected:
  LocalApiSettingsTest()
      : ServerSettingsTest(&local_api::make_local_api_service,
                           {"localApiEnabled", "localApiPort", &tvl_models::Config::local_api_enabled,
                            &tvl_models::Config::local_api_port}) {
    tvl_models::Group root;
    root.key = "group_root_id_local";
    root.title = "Library";
    EXPECT_TRUE(db_->put(root.key, root.serialize()).has_value());
  }

  // GET over HTTP/1.1; the status, or 0 when nothing answers.
  std::pair<long, std::string> get(std::uint16_t port, const std::string& path) {
    tvl_http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + path;
    request.timeout = 10s;
    const auto response = client_.send(request);
    if (!response) return {0, response.error().text()};
    return {response->status, response->body};
  }
  bool listening(std::uint16_t port) { return get(port, "/openapi.json").first == 200; }

  tvl_http::Client client_;
};

TEST_F(LocalApiSettingsTest, TheServerFollowsEachSave) {
  const std::uint16_t first = free_port();
  std::uint16_t second = free_port();
  while (second == first) second = free_port();

  ASSERT_EQ(save(true, first).value(), "null");
  const auto groups = get(first, "/api/groups");
  EXPECT_EQ(groups.first, 200);
  EXPECT_EQ(groups.second, tvl_local_api::route(*db_, "GET", "/api/groups").body);

  ASSERT_EQ(save(true, second).value(), "null");
  EXPECT_FALSE(listening(first));
  EXPECT_TRUE(listening(second));

  ASSERT_EQ(save(false, second).value(), "null");
  EXPECT_FALSE(listening(second));

  ASSERT_EQ(save(true, second).value(), "null");
  EXPECT_TRUE(listening(second));
}

// Switched on with no port (the record's default), the API takes a free
// one, stored as the record's and served, instead of listening nowhere;
// switched off, no port is taken.
TEST_F(LocalApiSettingsTest, SwitchedOnWithoutAPortItTakesAFreeOne) {
  ASSERT_EQ(save(true, 0).value(), "null");
  const auto port = db_->get_config().value().local_api_port;
  EXPECT_NE(port, 0);
  EXPECT_TRUE(listening(port));

  ASSERT_EQ(save(false, 0).value(), "null");
  EXPECT_EQ(db_->get_config().value().local_api_port, 0);
  EXPECT_FALSE(listening(port));
}

TEST_F(LocalApiSettingsTest, APortInUseIsTheAnswerAndTheSettingsAreStored) {
  TakenPort taken;
  const auto answer = save(true, taken.port());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Local API could not listen on 127.0.0.1:" + std::to_string(taken.port()) +
                                ": Address already in use");
  const auto stored = db_->get_config().value();
  EXPECT_TRUE(stored.local_api_enabled);
  EXPECT_EQ(stored.local_api_port, taken.port());

  // Once the port is free, the next save that changes the port serves.
  taken.release();
  const std::uint16_t next = free_port();
  ASSERT_EQ(save(true, next).value(), "null");
  EXPECT_TRUE(listening(next));
}

// Settings stored by an earlier run serve from the start, until the exit.
TEST_F(LocalApiSettingsTest, TheStoredSettingsServeFromTheStartUntilTheStop) {
  const auto [running, after_stop] =
      served_from_the_start(free_port(), [this](std::uint16_t port) { return listening(port); });
  EXPECT_TRUE(running);
  EXPECT_FALSE(after_stop);
}

// A client holding an HTTP/2 connection open without a request does not
// keep the settings page waiting.
TEST_F(LocalApiSettingsTest, AnIdleHttp2ConnectionDoesNotHoldTheSave) {
  const std::uint16_t port = free_port();
  ASSERT_EQ(save(true, port).value(), "null");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The connection preface and an empty SETTINGS frame, as an HTTP/2
  // client opens a connection.
  const std::string open = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
  ASSERT_EQ(::send(fd, open.data(), open.size(), MSG_NOSIGNAL), static_cast<ssize_t>(open.size()));
  pollfd wait{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 5000), 1);  // the server's settings

  const auto start = Clock::now();
  ASSERT_EQ(save(false, port).value(), "null");
  EXPECT_LT(Clock::now() - start, tvl_local_api::kDrainLimit);
  // The server said goodbye and closed.
  char buffer[4096];
  ssize_t n = 0;
  do {
    n = ::recv(fd, buffer, sizeof buffer, 0);
  } while (n > 0);
  EXPECT_LE(n, 0);
  ::close(fd);
}

// Saves that overlap end with one server, on the port the stored settings
// name.
TEST_F(LocalApiSettingsTest, OverlappingSavesLeaveOneServerOnTheStoredPort) {
  const auto ports = free_ports(4);
  const auto stored = save_at_once(ports);
  for (const auto port : ports) EXPECT_EQ(listening(port), port == stored) << port;
}

}  // namespace
}  // namespace tavrel_lib::commands
