// The host a server's tools reach: what the stand-by host answers, through
// the tools too, and two servers of one process each reaching its own.

#include "tvl_mcp/host.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http_clients.h"
#include "temp_store.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_mcp/mcp_files.h"
#include "tvl_mcp/mcp_server.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using tvl_loopback::testing::free_port;
using tvl_loopback::testing::http1_request;
using tvl_loopback::testing::Socket;

// A desktop of its own name: the version, the selection and what typing
// and the clipboard were asked to do are its name's.
class NamedHost final : public hooks::NoopHost {
 public:
  explicit NamedHost(std::string name) : name_(std::move(name)) {}

  std::string_view app_version() const override { return name_; }
  void emit_snippets_imported(std::uint32_t success, std::uint32_t fail) override {
    note("imported " + std::to_string(success) + " " + std::to_string(fail));
  }
  hooks::HostResult clipboard_write(std::string_view text) override {
    note("clipboard " + std::string(text));
    return json{{"chars", text.size()}, {"written", true}};
  }
  hooks::HostResult insert_text(std::string_view text) override {
    note("typed " + std::string(text));
    return json{{"chars", text.size()}, {"outcome", "typed"}};
  }
  hooks::HostResult read_selection() override { return json{{"chars", name_.size()}, {"text", name_}}; }

  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(what));
  }

  const std::string name_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class Hosts : public testing::TempStore {
 protected:
  static tvl_models::Config config(bool enabled, std::uint16_t port) {
    tvl_models::Config c;
    c.mcp_server_enabled = enabled;
    c.mcp_server_port = port;
    return c;
  }

  // One JSON-RPC request to the server on `port`: the response's JSON.
  static json post(std::uint16_t port, const json& request) {
    const std::string body = request.dump();
    Socket socket(port);
    EXPECT_TRUE(socket.send(http1_request("POST", "/mcp",
                                          {{"Host", "127.0.0.1:" + std::to_string(port)},
                                           {"Content-Type", "application/json"},
                                           {"Content-Length", std::to_string(body.size())}}) +
                            body));
    const auto reply = socket.read_http1();
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << "no answer from " << port << " to " << body;
      return json();
    }
    return json::parse(reply->body);
  }
  static json call(std::uint16_t port, std::string_view tool, json arguments) {
    return post(port, {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}});
  }
  // The text of a tool's first content item.
  static std::string text_of(const json& response) {
    return response.at("result").at("content").at(0).at("text").get<std::string>();
  }
  // That text read as the tool's value; discarded when it is none.
  static json value_of(const json& response) { return json::parse(text_of(response), nullptr, false); }

  std::shared_ptr<tvl_db::Database> shared() {
    return std::shared_ptr<tvl_db::Database>(db_.get(), [](tvl_db::Database*) {});
  }
};

TEST_F(Hosts, TheStandByHostAnswersThatNoneIsThere) {
  auto stand_by = std::make_shared<hooks::NoopHost>();
  EXPECT_EQ(stand_by->app_version(), "0.1.0");
  const std::string no_host = "MCP host hook not installed";
  EXPECT_EQ(stand_by->clipboard_write("x").error(), no_host);
  EXPECT_EQ(stand_by->capture_screen().error(), no_host);
  EXPECT_EQ(stand_by->insert_file({}, {}).error(), no_host);
  EXPECT_EQ(stand_by->insert_text("x").error(), no_host);
  EXPECT_EQ(stand_by->read_selection().error(), no_host);
  EXPECT_EQ(stand_by->ocr_status().error(), no_host);
  auto recognise = stand_by->ocr_recognize({}, std::nullopt, tvl_models::OcrProviderType::kAuto,
                                           std::nullopt, false);
  EXPECT_EQ(recognise().error(), no_host);
  auto download = stand_by->ocr_download_models("server");
  EXPECT_EQ(download().error(), no_host);
  stand_by->emit_snippets_imported(1, 0);

  // Through the tools: the host-backed ones fail with its text, the writing
  // ones still store.
  tvl_models::FileInput file;
  file.filename = "a.txt";
  file.content = "hello";
  file.env = "plain";
  const std::string key = db_->create_snippet(root_, new_snippet_text("Hi", {file})).value().key;
  EXPECT_EQ(execute_tool(*db_, stand_by, "insert_snippet", {{"snippetKey", key}}).error().text(), no_host);
  EXPECT_EQ(execute_tool(*db_, stand_by, "clipboard_write", {{"text", "x"}}).error().text(), no_host);
  EXPECT_EQ(execute_tool(*db_, stand_by, "capture_screen", nullptr).error().text(), no_host);
  EXPECT_TRUE(execute_tool(*db_, stand_by, "create_group", {{"title", "G"}}).has_value());

  // A server handed no host has the stand-by one.
  McpServer server({}, nullptr);
  const std::uint16_t port = free_port();
  ASSERT_TRUE(server.reload_with_config(shared(), config(true, port)).has_value());
  EXPECT_EQ(post(port, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}})["result"]["serverInfo"]["version"],
            "0.1.0");
  EXPECT_EQ(text_of(call(port, "read_selection", json::object())), no_host);
}

// Two servers of one process, over one store, each with a desktop of its
// own: every call, the server's own tools and the library's alike, reaches
// the host of the server it was sent to and no other.
TEST_F(Hosts, EachServerReachesItsOwnHost) {
  auto first = std::make_shared<NamedHost>("first");
  auto second = std::make_shared<NamedHost>("second");
  McpServer one({}, first);
  McpServer two({}, second);
  const std::uint16_t one_port = free_port();
  ASSERT_TRUE(one.reload_with_config(shared(), config(true, one_port)).has_value());
  const std::uint16_t two_port = free_port();
  ASSERT_TRUE(two.reload_with_config(shared(), config(true, two_port)).has_value());

  for (const auto& [port, name] : {std::pair{two_port, "second"}, std::pair{one_port, "first"}}) {
    SCOPED_TRACE(name);
    const json initialized = post(port, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}});
    EXPECT_EQ(initialized["result"]["serverInfo"]["version"], std::string(name));
    EXPECT_EQ(value_of(call(port, "read_selection", json::object())).value("text", ""), name);
    EXPECT_EQ(value_of(call(port, "insert_text", {{"text", std::string("to ") + name}})).value("outcome", ""),
              "typed");
    EXPECT_TRUE(value_of(call(port, "clipboard_write", {{"text", std::string("for ") + name}})).value("written", false));
    EXPECT_FALSE(call(port, "create_group", {{"title", name}})["result"]["isError"].get<bool>());
  }
  EXPECT_EQ(first->asked(), (std::vector<std::string>{"typed to first", "clipboard for first", "imported 0 0"}));
  EXPECT_EQ(second->asked(), (std::vector<std::string>{"typed to second", "clipboard for second", "imported 0 0"}));

  (void)one.reload_with_config(shared(), config(false, 0));
  (void)two.reload_with_config(shared(), config(false, 0));
}

}  // namespace
}  // namespace tvl_mcp
