// The chat-completions body byte for byte and the strict readers of answers
// and chunks, with their error texts and positions.
#include "tavrel_lib/ai/wire.h"

#include <gtest/gtest.h>

namespace tavrel_lib::ai {
namespace {

OpenAIMessage message(std::string role, std::optional<std::string> content) {
  OpenAIMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

TEST(OpenAIRequestBody, MessagesAndTheirContent) {
  auto with_parts = message("user", "look");
  with_parts.content_parts = {OpenAIContentPart::of_image("data:image/png;base64,AA=="),
                              OpenAIContentPart::of_image("data:image/png;base64,BB==")};
  auto parts_only = with_parts;
  parts_only.content = "";
  auto no_content = message("assistant", std::nullopt);
  no_content.tool_calls =
      std::vector<OpenAIToolCall>{{"c1", "function", {"search", R"({"q":"a\"b"})"}}};
  no_content.reasoning_content = "think";
  auto tool_result = message("tool", "42");
  tool_result.tool_call_id = "c1";
  auto empty_calls = message("assistant", std::nullopt);
  empty_calls.tool_calls = std::vector<OpenAIToolCall>{};

  struct Case {
    OpenAIMessage message;
    std::string want;
  };
  const Case cases[] = {
      {with_parts, R"({"role":"user","content":[{"type":"text","text":"look"},)"
                   R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}},)"
                   R"({"type":"image_url","image_url":{"url":"data:image/png;base64,BB=="}}]})"},
      {parts_only,
       R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,BB=="}}]})"},
      {message("user", ""), R"({"role":"user","content":""})"},
      {message("user", std::nullopt), R"({"role":"user"})"},
      {message("user", "line\n\"quoted\" \xc3\xa9"),
       "{\"role\":\"user\",\"content\":\"line\\n\\\"quoted\\\" \xc3\xa9\"}"},
      {no_content,
       R"({"role":"assistant","reasoning_content":"think","tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"search","arguments":"{\"q\":\"a\\\"b\"}"}}]})"},
      {empty_calls, R"({"role":"assistant","tool_calls":[]})"},
      {tool_result, R"({"role":"tool","content":"42","tool_call_id":"c1"})"},
  };
  for (const auto& c : cases) {
    OpenAIChatRequest request{"m", {c.message}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encode_openai_chat_request(request), R"({"model":"m","messages":[)" + c.want + "]}");
  }
}

TEST(OpenAIRequestBody, KeysInOrderAndToolsSorted) {
  OpenAIChatRequest plain{"gpt-4o-mini", {}, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(encode_openai_chat_request(plain), R"({"model":"gpt-4o-mini","messages":[]})");

  auto tools = nlohmann::json::array();
  nlohmann::json definition;
  definition["type"] = "function";
  definition["function"]["parameters"]["type"] = "object";
  definition["function"]["parameters"]["required"] = {"q"};
  definition["function"]["parameters"]["properties"]["q"]["type"] = "string";
  definition["function"]["name"] = "search";
  definition["function"]["description"] = "Find";
  tools.push_back(definition);
  OpenAIChatRequest streamed{"m", {message("user", "hi")}, true, tools, "auto"};
  EXPECT_EQ(
      encode_openai_chat_request(streamed),
      R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,"tools":[{"function":)"
      R"({"description":"Find","name":"search","parameters":{"properties":{"q":{"type":"string"}},)"
      R"("required":["q"],"type":"object"}},"type":"function"}],"tool_choice":"auto"})");
  streamed.stream = false;
  EXPECT_NE(encode_openai_chat_request(streamed).find(R"("stream":false,"tools")"),
            std::string::npos);
}

// "ok", or the reader's error text.
template <class Read>
std::string error_of(Read read, std::string_view text) {
  auto result = read(text);
  return result ? std::string("ok") : result.error().text();
}

struct ReadCase {
  const char* text;
  const char* want;
};

TEST(OpenAIAnswerReader, RefusesWhatIsNotAnAnswer) {
  const ReadCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"choices":[]} {})", "trailing characters at line 1 column 16"},
      {R"({"choices":[{"message":{"content":"x"}}]})", "missing field `role` at line 1 column 38"},
      {R"({"choices":[{"message":{"role":"assistant","content":[]}}]})",
       "invalid type: sequence, expected a string at line 1 column 54"},
      {R"({"choices":[{"message":{"role":"a","tool_calls":[{"id":"1","type":"function",)"
       R"("function":{"name":"n","arguments":{}}}]}}]})",
       "invalid type: map, expected a string at line 1 column 113"},
      {R"({"error":"boom"})",
       "invalid type: string \"boom\", expected struct OpenAIError at line 1 column 15"},
      {R"({"choices":[],"choices":[]})", "duplicate field `choices` at line 1 column 23"},
      {R"([[]])",
       "invalid length 1, expected struct OpenAIChatResponse with 2 elements at line 1 column 4"},
      {R"({"choices":[[{"role":"a"}]]})", "ok"},
      {R"({"choices":[{"message":["a","b",null,null]}]})",
       "invalid length 4, expected struct OpenAIMessage with 5 elements at line 1 column 42"},
      {" \t\r\n{\"id\":\"x\",\"usage\":{\"a\":[1,2]},\"choices\":[]}\n", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(parse_openai_chat_response, c.text), c.want) << c.text;
}

TEST(OpenAIAnswerReader, ErrorsAndMessages) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"error":{}})", "Unknown API error"},
      {R"({"error":{"message":null}})", "Unknown API error"},
      {R"({"error":{"message":"Invalid key","code":401}})", "Invalid key"},
  };
  for (const auto& c : cases) {
    auto read = parse_openai_chat_response(c.text);
    ASSERT_TRUE(read && read->error) << c.text;
    EXPECT_EQ(read->error->text(), c.error);
  }

  auto read = parse_openai_chat_response(
      R"({"choices":[{"index":0,"finish_reason":"tool_calls","message":{"role":"assistant","content":null,)"
      R"("tool_calls":[{"id":"a","type":"function","function":{"name":"x","arguments":"{}"}},)"
      R"({"id":"b","type":"function","function":{"name":"y","arguments":"[1]"}}]}}]})");
  ASSERT_TRUE(read) << read.error().text();
  const auto& m = *(*read->choices)[0].message;
  EXPECT_EQ(m.content, std::nullopt);
  ASSERT_EQ(m.tool_calls->size(), 2U);
  EXPECT_EQ((*m.tool_calls)[1], (OpenAIToolCall{"b", "function", {"y", "[1]"}}));
  EXPECT_TRUE(m.content_parts.empty());
}

TEST(OpenAIChunkReader, ChunksAndTheirEdges) {
  const ReadCase cases[] = {
      {R"({"choices":null})", "ok"},
      {R"({})", "ok"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 47"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1.5}]}}]})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 48"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":4294967296}]}}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 55"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":null}]}}]})", "ok"},
      {R"({"choices":[{"delta":[]}]})",
       "invalid length 0, expected struct OpenAIStreamDelta with 3 elements at line 1 column 23"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(parse_openai_stream_chunk, c.text), c.want) << c.text;

  auto role_only = parse_openai_stream_chunk(
      R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant"}}]})");
  ASSERT_TRUE(role_only);
  ASSERT_EQ(role_only->choices->size(), 1U);
  EXPECT_EQ((*role_only->choices)[0].delta, tvl_models::OpenAIStreamDelta{});
  auto array_delta = parse_openai_stream_chunk(R"({"choices":[{"delta":["hi"]}]})");
  ASSERT_TRUE(array_delta);
  EXPECT_EQ((*array_delta->choices)[0].delta->content, "hi");
}

}  // namespace
}  // namespace tavrel_lib::ai
