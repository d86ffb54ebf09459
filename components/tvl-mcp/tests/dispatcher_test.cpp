#include "tvl_mcp/dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_host.h"
#include "temp_store.h"
#include "tvl_mcp/jsonrpc.h"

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
    return handle_jsonrpc(*db_, std::move(*request));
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

}  // namespace
}  // namespace tvl_mcp
