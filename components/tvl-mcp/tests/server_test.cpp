// The MCP server over a real store on a free port of 127.0.0.1, spoken to
// as a client program does: raw HTTP/1.1 on a socket.

#include "tvl_mcp/mcp_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_clients.h"
#include "manual_clock.h"
#include "scripted_host.h"
#include "tvl_db/database.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_mcp/jsonrpc.h"
#include "tvl_mcp/mcp_files.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_mcp {
namespace {

using namespace std::chrono_literals;
using tvl_loopback::testing::connect_as;
using tvl_loopback::testing::ForeignRun;
using tvl_loopback::testing::free_port;
using tvl_loopback::testing::Headers;
using tvl_loopback::testing::http1_request;
using tvl_loopback::testing::kNobody;
using tvl_loopback::testing::listening;
using tvl_loopback::testing::ManualClock;
using tvl_loopback::testing::Reply;
using tvl_loopback::testing::Socket;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

tvl_models::Config config(bool enabled, std::uint16_t port) {
  tvl_models::Config c;
  c.mcp_server_enabled = enabled;
  c.mcp_server_port = port;
  return c;
}

tvl_loopback::ServerOptions on(std::shared_ptr<const tvl_loopback::ServerClock> clock) {
  tvl_loopback::ServerOptions options;
  options.clock = std::move(clock);
  options.limits.sweep = 10ms;
  return options;
}

class McpServerTest : public ::testing::Test {
 protected:
  McpServerTest() : server_(on(clock_), testing::shared_scripted_host()) {}

  void SetUp() override {
    testing::scripted_host().reset();
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<tvl_db::Database>(std::move(*opened));
    ASSERT_TRUE(db_->create_root_group().has_value());
    port_ = free_port();
    ASSERT_TRUE(server_.reload_with_config(db_, config(true, port_)).has_value());
  }
  void TearDown() override { (void)server_.reload_with_config(db_, config(false, 0)); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // One request on a connection of its own.
  Reply exchange(const std::string& method, const std::string& target, Headers headers,
                 const std::string& body = {}) {
    Socket socket(port_);
    if (!body.empty() || method == "POST") headers.emplace_back("Content-Length", std::to_string(body.size()));
    EXPECT_TRUE(socket.send(http1_request(method, target, headers) + body));
    return socket.read_http1().value_or(Reply{});
  }
  Reply post(const std::string& body, const std::string& type = "application/json") {
    Headers headers = {{"Host", host()}};
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    return exchange("POST", "/mcp", headers, body);
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  McpServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(McpServerTest, PostAnswersByTheFramingTable) {
  const std::string plain = "text/plain; charset=utf-8";
  const std::string big(kMaxBodyBytes + 1, ' ');
  const std::string at_limit = std::string(kPing) + std::string(kMaxBodyBytes - kPing.size(), ' ');
  struct Case {
    std::string name;
    std::string type;
    std::string body;
    int status;
    std::string content_type;
    std::string body_start;
  };
  const std::vector<Case> cases = {
      {"ping", "application/json", std::string(kPing), 200, "application/json",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"charset", "Application/JSON; charset=utf-8", std::string(kPing), 200, "application/json", "{"},
      {"vendor type", "application/vnd.example+json", std::string(kPing), 200, "application/json", "{"},
      {"at the limit", "application/json", at_limit, 200, "application/json", "{"},
      {"no type", "", std::string(kPing), 415, plain, "Expected request with `Content-Type: application/json`"},
      {"plain text", "text/plain", std::string(kPing), 415, plain, "Expected request"},
      {"json text", "text/json", std::string(kPing), 415, plain, "Expected request"},
      {"too large", "application/json", big, 413, plain, "Failed to buffer the request body: length limit exceeded"},
      {"too large, not json", "text/plain", big, 415, plain, "Expected request"},
      {"empty", "application/json", "", 400, plain, "Failed to parse the request body as JSON: "},
      {"cut", "application/json", R"({"id":1,"method":"pi)", 400, plain, "Failed to parse the request body as JSON: "},
      {"five", "application/json", R"(["2.0",7,"ping",null,1])", 400, plain, "Failed to parse"},
      {"three", "application/json", R"(["2.0",7,"ping"])", 422, plain,
       "Failed to deserialize the JSON body into the target type: invalid length 3, expected struct "
       "JsonRpcRequest with 4 elements"},
      {"no method", "application/json", R"({"id":1})", 422, plain,
       "Failed to deserialize the JSON body into the target type: missing field `method`"},
      {"two ids", "application/json", R"({"id":1,"id":2,"method":"ping"})", 422, plain,
       "Failed to deserialize the JSON body into the target type: duplicate field `id`"},
      {"notification", "application/json", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, "", ""},
      {"null id", "application/json", R"({"id":null,"method":"nothing"})", 202, "", ""},
      {"trailing text", "application/json", std::string(kPing) + "\n<html>", 200, "application/json", "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = post(c.body, c.type);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), c.content_type);
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body.substr(0, 200);
    if (c.status == 202) {
      EXPECT_TRUE(reply.body.empty());
    }
  }
}

TEST_F(McpServerTest, OtherPathsAndMethods) {
  const Headers headers = {{"Host", host()}};
  const Reply get_mcp = exchange("GET", "/mcp", headers);
  EXPECT_EQ(get_mcp.status, 405);
  EXPECT_EQ(get_mcp.header("allow"), "POST");
  const Reply post_sse = exchange("POST", "/sse", headers);
  EXPECT_EQ(post_sse.status, 405);
  EXPECT_EQ(post_sse.header("allow"), "GET");
  for (const std::string target : {"/", "/mcp/", "/api/groups", "/SSE"}) {
    const Reply missing = exchange("GET", target, headers);
    EXPECT_EQ(missing.status, 404) << target;
    EXPECT_TRUE(missing.body.empty());
  }
  // HTTP/2's preface is not a request here.
  Socket socket(port_);
  ASSERT_TRUE(socket.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
  const auto refused = socket.read_http1();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 400);
}

// The tool list and a kept reply go out as the dispatcher writes them, each
// with its own request's id, one after the other on a kept-alive
// connection; a snippet created between two listings is in the second.
TEST_F(McpServerTest, ListsAndKeptRepliesFollowTheLibraryOnOneConnection) {
  auto group = db_->create_group("Mine", db_->get_root_group().value()->key);
  ASSERT_TRUE(group.has_value());
  const auto body = [](const std::string& id, const std::string& method, const std::string& params = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"" +
           (params.empty() ? "" : ",\"params\":" + params) + "}";
  };
  const std::string list = R"({"name":"list_snippets","arguments":{"limit":10}})";
  const auto written = [&](const std::string& text) {
    return write_response(*handle_jsonrpc(*db_, testing::shared_scripted_host(), read_request(text).value()));
  };
  Socket socket(port_);
  const auto ask = [&](const std::string& text) {
    Headers headers = {{"Host", host()}, {"Content-Type", "application/json"},
                       {"Content-Length", std::to_string(text.size())}};
    EXPECT_TRUE(socket.send(http1_request("POST", "/mcp", headers) + text));
    const Reply reply = socket.read_http1().value_or(Reply{});
    EXPECT_EQ(reply.status, 200) << text;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
    return reply.body;
  };
  for (const std::string id : {"1", R"("two")", "3"}) {
    EXPECT_EQ(ask(body(id, "tools/list")), written(body(id, "tools/list")));
    EXPECT_EQ(ask(body(id, "tools/call", list)), written(body(id, "tools/call", list)));
  }
  const std::string before = ask(body("4", "tools/call", list));
  tvl_models::FileInput file;
  file.filename = "a.txt";
  file.content = "x";
  file.env = "plain";
  ASSERT_TRUE(db_->create_snippet(group->key, new_snippet_text("made meanwhile", {file})).has_value());
  const std::string after = ask(body("4", "tools/call", list));
  EXPECT_EQ(after, written(body("4", "tools/call", list)));
  EXPECT_EQ(before.find("made meanwhile"), std::string::npos);
  EXPECT_NE(after.find("made meanwhile"), std::string::npos);
}

TEST_F(McpServerTest, EventStreamNamesTheEndpointThenKeepsAlive) {
  Socket socket(port_);
  ASSERT_TRUE(socket.send(http1_request("GET", "/sse", {{"Host", host()}})));
  std::string got;
  const auto until = [&](std::string_view end) {
    for (int i = 0; i < 50 && !got.ends_with(end); ++i) got += socket.receive(100ms);
    return got.ends_with(end);
  };
  ASSERT_TRUE(until("data: /mcp\n\n")) << got;
  const std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("content-type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(head.find("cache-control: no-cache\r\n"), std::string::npos);
  EXPECT_EQ(head.find("content-length"), std::string::npos);
  EXPECT_EQ(got.substr(head.size()), "event: endpoint\ndata: /mcp\n\n");

  // Past the idle limit on the server's clock, yet open: the stream's
  // beats are not idleness.
  got.clear();
  clock_->advance(29s);
  EXPECT_EQ(socket.receive(200ms), "");
  for (int beat = 0; beat < 3; ++beat) {
    clock_->advance(1s);
    ASSERT_TRUE(until(": keep-alive\n\n")) << got;
    EXPECT_EQ(got, ": keep-alive\n\n");
    got.clear();
    clock_->advance(29s);
    EXPECT_EQ(socket.receive(100ms), "");
  }
  // A POST on another connection meanwhile is answered.
  EXPECT_EQ(post(std::string(kPing)).status, 200);
}

TEST_F(McpServerTest, OnlyTheUsersOwnProgramsNamingThisServerAreServed) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string host;  // empty: none
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, "", 200},
      {"localhost:" + port, "", 200},
      {"127.0.0.1:" + port, "app://localhost", 200},
      {"evil.example:" + port, "", 403},
      {"", "", 403},
      {"127.0.0.1:" + port, "https://evil.example", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.origin);
    Headers headers = {{"Accept", "*/*"}};
    if (!c.host.empty()) headers.emplace_back("Host", c.host);
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    Headers json_headers = headers;
    json_headers.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(exchange("POST", "/mcp", json_headers, std::string(kPing)).status, c.status);
    Socket stream(port_);
    ASSERT_TRUE(stream.send(http1_request("GET", "/sse", headers)));
    const std::string first = stream.receive(2s);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 " + std::to_string(c.status))) << first;
  }
  // A refused POST is refused before its body is read: a body the server
  // would take as too long does not matter.
  Socket refused(port_);
  ASSERT_TRUE(refused.send(http1_request("POST", "/mcp",
                                         {{"Host", "evil.example"}, {"Content-Type", "application/json"},
                                          {"Content-Length", "99999999"}})));
  const auto forbidden = refused.read_http1();
  ASSERT_TRUE(forbidden.has_value());
  EXPECT_EQ(forbidden->status, 403);

  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  Socket own(port_);
  for (const std::string target : {"/mcp", "/sse"}) {
    const std::string request =
        target == "/mcp" ? http1_request("POST", "/mcp",
                                         {{"Host", host()}, {"Content-Type", "application/json"},
                                          {"Content-Length", std::to_string(kPing.size())}}) +
                               std::string(kPing)
                         : http1_request("GET", "/sse", {{"Host", host()}});
    const ForeignRun theirs = connect_as(kNobody, port_, 50, request, 5s);
    EXPECT_EQ(theirs.opened, 50) << target;
    EXPECT_EQ(theirs.closed, 50) << target;
    EXPECT_EQ(theirs.answered, 0) << target;
  }
  ASSERT_TRUE(own.send(http1_request("POST", "/mcp",
                                     {{"Host", host()}, {"Content-Type", "application/json"},
                                      {"Content-Length", std::to_string(kPing.size())}}) +
                       std::string(kPing)));
  const auto served = own.read_http1();
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200);
}

TEST_F(McpServerTest, RestartsLeaveOneServerAndReportABindFailure) {
  // With a stream open, a restart on the same port ends the stream and
  // the new server listens, well within the drain limit.
  Socket stream(port_);
  ASSERT_TRUE(stream.send(http1_request("GET", "/sse", {{"Host", host()}})));
  ASSERT_FALSE(stream.receive(2s).empty());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(server_.reload_with_config(db_, config(true, port_)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDrainLimit);
  EXPECT_TRUE(stream.closed_within(2s));
  EXPECT_EQ(post(std::string(kPing)).status, 200);

  // Restarts that overlap, each to a port of its own: one server is left,
  // on the port of the one that ran last.
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 6; ++i) ports.push_back(free_port());
  std::vector<std::future<bool>> runs;
  for (const auto p : ports) {
    runs.push_back(std::async(std::launch::async,
                              [&, p] { return server_.reload_with_config(db_, config(true, p)).has_value(); }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
  const auto last = server_.listening_port();
  ASSERT_TRUE(last.has_value());
  int listening_ports = 0;
  for (const auto p : ports) listening_ports += listening(p) ? 1 : 0;
  EXPECT_EQ(listening_ports, 1);
  EXPECT_TRUE(listening(*last));
  EXPECT_FALSE(listening(port_));

  // A port another program holds: the error names it, and is logged.
  const auto held = server_.listening_port();
  tvl_testing::LogCapture log;
  McpServer other({}, testing::shared_scripted_host());
  const auto refused = other.reload_with_config(db_, config(true, *held));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "MCP server could not listen on 127.0.0.1:" + std::to_string(*held) + ": Address already in use");
  EXPECT_FALSE(log.with("[MCP] bind 127.0.0.1:" + std::to_string(*held) + " failed: ").empty());
  EXPECT_FALSE(other.listening_port().has_value());

  // Off closes the port.
  ASSERT_TRUE(server_.reload_with_config(db_, config(false, *held)).has_value());
  EXPECT_FALSE(listening(*held));
}

// A real MCP client: the official TypeScript SDK over its Streamable HTTP
// transport, started by Node with the port, against a store holding three
// snippets.
TEST_F(McpServerTest, TheOfficialSdkClientHoldsASession) {
  for (const std::string name : {"alpha", "beta", "gamma"}) {
    const auto made = execute_tool(*db_, testing::shared_scripted_host(), "create_snippet",
                                   {{"description", name}, {"files", {{{"filename", name + ".txt"}, {"content", name}}}}});
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }
  const std::string out = (dir_.path() / "node.out").string();
  tvl_testing::ChildProcess node({TVL_NODE, std::string(TVL_MCP_SDK_DIR) + "/client_session.mjs",
                                  std::to_string(port_), "3"},
                                 {.env = {}, .output_file = out});
  EXPECT_EQ(node.wait_for(60s), 0) << tvl_testing::read_file(out);
  EXPECT_NE(tvl_testing::read_file(out).find("sdk session ok"), std::string::npos) << tvl_testing::read_file(out);
}

}  // namespace
}  // namespace tvl_mcp
