// The MCP server as the settings page drives it: through `set_config` with
// the program's own settings effects and the MCP service, on a real store,
// checked by connecting to 127.0.0.1 as MCP clients do.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_clients.h"
#include "server_settings_fixture.h"
#include "tavrel_lib/mcp/mcp_service.h"
#include "tvl_db/database.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/ports.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tvl_loopback::testing::Socket;
using tvl_testing::TakenPort;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A ping answered on 127.0.0.1:`port`.
bool serving(std::uint16_t port) {
  Socket socket(port);
  if (!socket.connected()) return false;
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(kPing.size()) + "\r\n\r\n" + std::string(kPing);
  if (!socket.send(request)) return false;
  const auto reply = socket.read_http1(false, 5s);
  return reply && reply->status == 200 && reply->body == R"({"jsonrpc":"2.0","id":1,"result":{}})";
}

class McpSettingsTest : public testing::ServerSettingsTest {
 protected:
  McpSettingsTest()
      : ServerSettingsTest(&mcp::make_mcp_service,
                           {"mcpServerEnabled", "mcpServerPort", &tvl_models::Config::mcp_server_enabled,
                            &tvl_models::Config::mcp_server_port}) {}
};

TEST_F(McpSettingsTest, TheServerFollowsEachSave) {
  const std::uint16_t first = free_port();
  std::uint16_t second = free_port();
  while (second == first) second = free_port();

  tvl_testing::LogCapture log;
  ASSERT_EQ(save(true, first).value(), "null");
  EXPECT_TRUE(serving(first));
  EXPECT_EQ(log.with("[MCP] listening on http://127.0.0.1:" + std::to_string(first) + "/sse").size(), 1U);
  // The same port again: the old server is gone before the new one binds.
  ASSERT_EQ(save(false, first).value(), "null");
  ASSERT_EQ(save(true, first).value(), "null");
  EXPECT_TRUE(serving(first));

  ASSERT_EQ(save(true, second).value(), "null");
  EXPECT_FALSE(serving(first));
  EXPECT_TRUE(serving(second));
  ASSERT_EQ(save(false, second).value(), "null");
  EXPECT_FALSE(Socket(second).connected());
}

// An MCP client holding its event stream open does not keep the settings
// page waiting, and the stream ends with the old server.
TEST_F(McpSettingsTest, AnOpenEventStreamDoesNotHoldTheSave) {
  const std::uint16_t port = free_port();
  std::uint16_t next = free_port();
  while (next == port) next = free_port();
  ASSERT_EQ(save(true, port).value(), "null");
  Socket stream(port);
  ASSERT_TRUE(stream.send("GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  ASSERT_NE(stream.receive(5s).find("event: endpoint"), std::string::npos);

  const auto start = Clock::now();
  ASSERT_EQ(save(true, next).value(), "null");
  EXPECT_LT(Clock::now() - start, tvl_mcp::kDrainLimit);
  EXPECT_TRUE(stream.closed_within(2s));
  EXPECT_TRUE(serving(next));
}

TEST_F(McpSettingsTest, APortInUseIsTheAnswerAndTheSettingsAreStored) {
  TakenPort taken;
  const auto answer = save(true, taken.port());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "MCP server could not listen on 127.0.0.1:" + std::to_string(taken.port()) +
                                ": Address already in use");
  const auto stored = db_->get_config().value();
  EXPECT_TRUE(stored.mcp_server_enabled);
  EXPECT_EQ(stored.mcp_server_port, taken.port());

  taken.release();
  const std::uint16_t next = free_port();
  ASSERT_EQ(save(true, next).value(), "null");
  EXPECT_TRUE(serving(next));
}

// Settings stored by an earlier run serve from the start, until the exit.
TEST_F(McpSettingsTest, TheStoredSettingsServeFromTheStartUntilTheStop) {
  const auto [running, after_stop] = served_from_the_start(free_port(), &serving);
  EXPECT_TRUE(running);
  EXPECT_FALSE(after_stop);
}

// Saves that overlap end with one server, on the port the stored settings
// name.
TEST_F(McpSettingsTest, OverlappingSavesLeaveOneServerOnTheStoredPort) {
  const auto ports = free_ports(4);
  const auto stored = save_at_once(ports);
  for (const auto port : ports) EXPECT_EQ(serving(port), port == stored) << port;
}

}  // namespace
}  // namespace tavrel_lib::commands
