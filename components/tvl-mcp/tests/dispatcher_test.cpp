#include "tvl_mcp/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_host.h"
#include "temp_store.h"
#include "tvl_mcp/jsonrpc.h"
#include "tvl_mcp/mcp_files.h"
#include "tvl_mcp/tool_content.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;
using testing::scripted_host;

TEST(ReadRequest, FormsAndRefusals) {
  struct Case {
    std::string body;
    int status;             // 0: read
    std::string text;       // the refusal's text begins so
    std::string contains;   // and holds this
  };
  constexpr std::string_view k400 = "Failed to parse the request body as JSON: ";
  constexpr std::string_view k422 = "Failed to deserialize the JSON body into the target type: ";
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 0, "", ""},
      {R"(  {"id":1,"method":"ping","extra":{"deep":[1,2]}})", 0, "", ""},
      {R"(["2.0",7,"ping",null])", 0, "", ""},
      {R"({"id":1,"method":"ping"} and then some text)", 0, "", ""},
      {R"({"id":1,"method":"ping"}{"id":2,"method":"tools/list"})", 0, "", ""},
      // What follows is not read, so not judged either: brackets that never
      // close, bytes that are no UTF-8.
      {R"({"id":1,"method":"ping"} ]]} [)", 0, "", ""},
      {"{\"id\":1,\"method\":\"ping\"}\n\xff\xfe", 0, "", ""},
      {"", 400, std::string(k400), ""},
      {R"({"id":1,"meth)", 400, std::string(k400), ""},
      {R"(["2.0",7,"ping",null,5])", 400, std::string(k400), ""},
      {R"({"id":1})", 422, std::string(k422), "missing field `method`"},
      {R"({"id":1,"id":2,"method":"ping"})", 422, std::string(k422), "duplicate field `id`"},
      {R"(["2.0",7,"ping"])", 422, std::string(k422),
       "invalid length 3, expected struct JsonRpcRequest with 4 elements"},
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])", 422, std::string(k422), ""},
      {R"({"id":1,"method":5})", 422, std::string(k422) + "method: invalid type", ""},
      {R"({"jsonrpc":2,"method":5})", 422, std::string(k422) + "jsonrpc: invalid type", ""},
      {R"([2,1,"ping",null])", 422, std::string(k422) + "jsonrpc: invalid type", ""},
      {R"({"id":1,"method":"ping"} {"id":1,"method":5})", 0, "", ""},
      {R"({"id":1,"method":7} trailing)", 422, std::string(k422) + "method: invalid type", ""},
      {"17", 422, std::string(k422), "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto read = read_request(c.body);
    if (c.status == 0) {
      ASSERT_TRUE(read.has_value()) << read.error().text;
      EXPECT_EQ(read->method, "ping");
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().status, c.status);
    EXPECT_TRUE(read.error().text.starts_with(c.text)) << read.error().text;
    EXPECT_NE(read.error().text.find(c.contains), std::string::npos) << read.error().text;
    EXPECT_NE(read.error().text.find(" at line "), std::string::npos) << read.error().text;
  }
  const auto array = read_request(R"(["2.0",7,"ping",null])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->id, json(7));
  EXPECT_FALSE(array->params.has_value());
}

// The envelope is written as nlohmann writes it compact (U+FFFD for a
// byte that is no UTF-8), whatever the id, result and message hold.
TEST(WriteResponse, IsTheCompactDumpOfTheEnvelope) {
  const std::vector<json> values = {
      json(nullptr), json(true), json(0), json(-7), json(std::numeric_limits<std::int64_t>::min()),
      json(std::numeric_limits<std::uint64_t>::max()), json(3.0), json(-0.5), json(1e20), json(0.1),
      json("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f é 字 😀"), json(std::string("bad \xff\xc3 byte")),
      json::object(), json::array(), json::parse(R"({"b":[1,{"a":[],"c":{}}],"A":null,"a":"x"})"),
  };
  const auto reference = [](const JsonRpcResponse& response) {
    nlohmann::ordered_json out;
    out["jsonrpc"] = "2.0";
    out["id"] = response.id;
    if (response.result) out["result"] = *response.result;
    if (response.error) out["error"] = nlohmann::ordered_json{{"code", response.error->code}, {"message", response.error->message}};
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  for (const json& value : values) {
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    const JsonRpcResponse result{value, json{{"content", value}, {"isError", false}}, std::nullopt};
    EXPECT_EQ(write_response(result), reference(result));
    EXPECT_EQ(result_head(result.id) + [&] {
      std::string rest;
      append_compact(rest, *result.result);
      return rest;
    }() + std::string(kResultEnd), reference(result));
    if (value.is_string()) {
      const JsonRpcResponse error{json(1), std::nullopt, JsonRpcError{-32602, value.get<std::string>()}};
      EXPECT_EQ(write_response(error), reference(error));
    }
  }
}

class Dispatch : public testing::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    scripted_host().reset();
  }

  std::optional<JsonRpcResponse> send(const std::string& body) {
    auto request = read_request(body);
    EXPECT_TRUE(request.has_value()) << body;
    if (!request) return std::nullopt;
    return handle_jsonrpc(*db_, testing::shared_scripted_host(), std::move(*request));
  }
  // The written answer to a call of `tool`.
  std::string call(const std::string& tool, const std::string& arguments = "") {
    const std::string args = arguments.empty() ? "" : ",\"arguments\":" + arguments;
    auto answer = send(R"({"id":1,"method":"tools/call","params":{"name":")" + tool + "\"" + args + "}}");
    return answer ? write_response(*answer) : std::string("none");
  }
  static std::string error_content(const std::string& text) {
    return R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":)" + json(text).dump() +
           R"(,"type":"text"}],"isError":true}})";
  }
  static std::string rpc_error(int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":1,"error":{"code":)" + std::to_string(code) +
           ",\"message\":" + json(message).dump() + "}}";
  }
};

TEST_F(Dispatch, IdsOfEveryKindAreEchoedAndNotificationsRunNothing) {
  for (const std::string id : {"7", R"("a-1")", "1.5", "-3", "true", "[1,\"x\"]", R"({"k":{"j":null}})"}) {
    SCOPED_TRACE(id);
    const auto answer = send(R"({"jsonrpc":"1.0","id":)" + id + R"(,"method":"ping"})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(write_response(*answer), R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})");
  }
  for (const std::string body : {R"({"method":"tools/call","params":{"name":"insert_text","arguments":{"text":"x"}}})",
                                 R"({"id":null,"method":"tools/call","params":{"name":"insert_text","arguments":{"text":"x"}}})",
                                 R"({"id":null,"method":"no such method"})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(send(body).has_value());
  }
  EXPECT_TRUE(scripted_host().take_asked().empty());
}

TEST_F(Dispatch, MethodsAndTheirErrors) {
  const auto init = send(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(write_response(*init),
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2025-03-26",)"
            R"("serverInfo":{"name":"tavrel","version":"9.8.7"}}})");
  const auto list = send(R"({"id":1,"method":"tools/list"})");
  ASSERT_TRUE(list.has_value() && list->result.has_value());
  EXPECT_EQ((*list->result)["tools"].size(), 25U);

  for (const std::string method : {"Ping", "tools/List", "resources/list"}) {
    const auto answer = send(R"({"id":1,"method":")" + method + "\"}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(write_response(*answer), rpc_error(-32601, "Method not found: " + method));
  }
  const std::string no_name = "Invalid params: tools/call requires a non-empty 'name'";
  for (const std::string params : {"", R"(,"params":[1])", R"(,"params":{"name":5})", R"(,"params":{"name":""})"}) {
    SCOPED_TRACE(params);
    const auto answer = send(R"({"id":1,"method":"tools/call")" + params + "}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(write_response(*answer), rpc_error(-32602, no_name));
  }
  EXPECT_EQ(call("no_such_tool", "{}"), rpc_error(-32602, "Unknown tool: no_such_tool"));
  const std::string bad_text = call("insert_text", "{}");
  EXPECT_TRUE(bad_text.starts_with(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid arguments for tool 'insert_text': )"))
      << bad_text;
  EXPECT_NE(bad_text.find("text"), std::string::npos);
  EXPECT_TRUE(call("ocr_download_models").find("-32602") != std::string::npos);
  EXPECT_TRUE(call("list_snippets", R"({"limit":"many"})").find("Invalid arguments for tool 'list_snippets': ") !=
              std::string::npos);
  EXPECT_TRUE(scripted_host().take_asked().empty());
}

TEST_F(Dispatch, ToolOutcomesBecomeContent) {
  EXPECT_EQ(call("insert_text", R"({"text":"héllo"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\n  \"chars\": 6,\n  \"outcome\": \"inserted\"\n}","type":"text"}],"isError":false}})");
  EXPECT_EQ(call("ocr_download_models", R"({"modelVersion":"Server"})"),
            error_content("Unknown modelVersion: 'Server' (expected server/mobile)"));
  EXPECT_EQ(scripted_host().take_asked(), std::vector<std::string>{"insert_text héllo"});
  EXPECT_NE(call("ocr_download_models", "{}").find("\"isError\":false"), std::string::npos);
  EXPECT_EQ(scripted_host().take_asked(), std::vector<std::string>{"ocr_download_models none"});
  EXPECT_EQ(call("ocr_status"), error_content("OCR is not available yet"));

  scripted_host().set_capture(json{{"width", 4}});
  EXPECT_EQ(call("screenshot_and_ocr", R"({"includeBlocks":"true"})"), error_content("capture_screen returned no path"));
  scripted_host().set_capture(std::unexpected(std::string("screen capture is not available yet")));
  EXPECT_EQ(call("screenshot_and_ocr"), error_content("screen capture is not available yet"));

  // A host call that fails inside is the tool's failure, and the next call
  // is served as usual.
  scripted_host().set_insert(testing::ScriptedHost::Insert::kThrows);
  const std::string thrown = call("insert_text", R"({"text":"x"})");
  EXPECT_NE(thrown.find(R"("text":"insert_text task failed: )"), std::string::npos) << thrown;
  EXPECT_NE(thrown.find("\"isError\":true"), std::string::npos);
  scripted_host().set_insert(testing::ScriptedHost::Insert::kTypes);
  EXPECT_NE(call("insert_text", R"({"text":"y"})").find("\"isError\":false"), std::string::npos);
  EXPECT_NE(call("list_snippets", R"({"limit":50})").find("\"isError\":false"), std::string::npos);
}

// The written responses a server sends, quickly or not, are the bytes the
// dispatcher's response writes to; a reply kept for the library as it was
// is never sent once the library or the account has changed, nor for other
// arguments, and a tool that asks the desktop always runs.
class Replies : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    shared_ = std::shared_ptr<tvl_db::Database>(db_.get(), [](tvl_db::Database*) {});
    replies_ = std::make_unique<ServerReplies>(shared_, testing::shared_scripted_host());
  }

  std::string expected(const std::string& body) {
    auto answer = send(body);
    return answer ? write_response(*answer) : std::string();
  }
  std::optional<std::string> quickly(const std::string& body) {
    auto written = replies_->answer_quickly(read_request(body).value());
    if (!written) return std::nullopt;
    return written->text();
  }
  std::string slowly(const std::string& body) { return replies_->answer(read_request(body).value()).text(); }

  static std::string tool(const std::string& id, const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
           "\"" + (arguments.empty() ? "" : ",\"arguments\":" + arguments) + "}}";
  }
  void add_snippet(const std::string& description) {
    tvl_models::FileInput file;
    file.filename = "a.txt";
    file.content = "x";
    file.env = "plain";
    file.abbr = ";" + description;
    auto made = db_->create_snippet(group_, new_snippet_text(description, {file}));
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }

  std::shared_ptr<tvl_db::Database> shared_;
  std::unique_ptr<ServerReplies> replies_;
  std::string group_;
};

TEST_F(Replies, WrittenResponsesAreTheDispatchersWhicheverWayTheyAreAnswered) {
  auto group = db_->create_group("Mine", root_);
  ASSERT_TRUE(group.has_value());
  group_ = group->key;
  add_snippet("first \"quoted\" é\\t");
  add_snippet("second");
  const std::vector<std::string> bodies = {
      R"({"id":7,"method":"ping"})",
      R"({"id":{"k":[1,"\u0001é"]},"method":"tools/list"})",
      R"({"id":"a-1","method":"tools/list"})",
      R"({"id":-3,"method":"initialize"})",
      R"({"id":1.5,"method":"no such method"})",
      R"({"id":1,"method":"tools/call","params":{"name":""}})",
      tool("2", "list_snippets", R"({"limit":1})"),
      tool("3", "list_snippets", R"({"limit":2,"includeContent":true})"),
      tool("\"x\"", "list_snippets", ""),
      tool("4", "list_snippets", R"({"limit":"many"})"),
      tool("5", "search_snippets", R"({"query":"second"})"),
      tool("6", "get_snippet", R"({"snippetKey":"snippet_id_nowhere"})"),
      tool("8", "list_groups", "{}"),
      tool("9", "find_groups_by_title", R"({"title":"Mine"})"),
      tool("10", "get_plugin_schema", ""),
      tool("11", "no_such_tool", "{}"),
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(body);
      const std::string want = expected(body);
      EXPECT_EQ(slowly(body), want);
      EXPECT_EQ(quickly(body).value_or(want), want);
      EXPECT_EQ(slowly(body), want);
    }
    add_snippet("third");
  }
  EXPECT_EQ(quickly(R"({"method":"tools/list"})"), "");
  EXPECT_EQ(slowly(R"({"id":null,"method":"tools/call","params":{"name":"list_snippets"}})"), "");
}

TEST_F(Replies, AKeptReplyIsSentOnlyWhileTheLibraryAndAccountAreAsTheyWere) {
  auto group = db_->create_group("Mine", root_);
  ASSERT_TRUE(group.has_value());
  group_ = group->key;
  add_snippet("first");
  const std::string list = tool("1", "list_snippets", R"({"limit":5})");
  struct Case {
    const char* what;
    std::function<void()> edit;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"a snippet added", [&] { add_snippet("second"); }, true},
      {"a write elsewhere", [&] { ASSERT_TRUE(db_->put("unrelated", "x").has_value()); }, false},
      {"another account signs in, with no write", [&] { db_->set_user_id("other"); }, true},
      {"this one again", [&] { db_->set_user_id("local"); }, true},
      {"a snippet deleted",
       [&] {
         auto all = db_->get_snippets().value();
         ASSERT_TRUE(db_->delete_snippet(all.back().key).has_value());
       },
       true},
  };
  EXPECT_EQ(quickly(list), std::nullopt);  // not made yet
  std::string reply = slowly(list);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(quickly(list), reply);  // kept
    // The same reply for another request: its own id, the same result.
    EXPECT_EQ(quickly(tool("\"b\"", "list_snippets", R"({"limit":5})")), expected(tool("\"b\"", "list_snippets", R"({"limit":5})")));
    // Other arguments are another reply.
    EXPECT_EQ(quickly(tool("1", "list_snippets", R"({"limit":1})")), std::nullopt);
    c.edit();
    const std::string now = expected(list);
    EXPECT_EQ(quickly(list), std::nullopt);  // the library or account it showed is gone
    EXPECT_EQ(slowly(list), now);
    EXPECT_EQ(now != reply, c.changes);
    reply = now;
  }
  // A tool that asks the desktop is never kept: each call asks again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(quickly(tool("1", "insert_text", R"({"text":"x"})")), std::nullopt);
    EXPECT_NE(slowly(tool("1", "insert_text", R"({"text":"x"})")).find("\"isError\":false"), std::string::npos);
  }
  EXPECT_EQ(scripted_host().take_asked(), (std::vector<std::string>{"insert_text x", "insert_text x"}));
}

}  // namespace
}  // namespace tvl_mcp
