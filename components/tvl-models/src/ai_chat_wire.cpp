#include "tvl_models/ai_chat_wire.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using ToolFunction = OpenAIToolCallFunction;
constexpr auto kFunctionSchema = json::schema<ToolFunction>(
    "OpenAIToolCallFunction",
    json::required("name", &ToolFunction::name),
    json::required("arguments", &ToolFunction::arguments));

using ToolCall = OpenAIToolCall;
constexpr auto kToolCallSchema = json::schema<ToolCall>(
    "OpenAIToolCall",
    json::required("id", &ToolCall::id),
    json::required("type", &ToolCall::type),
    json::required("function", &ToolCall::function));

constexpr auto kImageUrlSchema =
    json::schema<OpenAIImageUrl>("OpenAIImageUrl", json::required("url", &OpenAIImageUrl::url));

using ContentPart = OpenAIContentPart;
constexpr auto kContentPartSchema = json::schema<ContentPart>(
    "OpenAIContentPart",
    json::required("type", &ContentPart::type),
    json::optional("text", &ContentPart::text).omitted_when_none(),
    json::optional("image_url", &ContentPart::image_url).omitted_when_none());

using StreamFunction = OpenAIStreamToolCallFunction;
constexpr auto kStreamFunctionSchema = json::schema<StreamFunction>(
    "OpenAIStreamToolCallFunction",
    json::optional("name", &StreamFunction::name),
    json::optional("arguments", &StreamFunction::arguments));

using StreamToolCall = OpenAIStreamToolCallDelta;
constexpr auto kStreamToolCallSchema = json::schema<StreamToolCall>(
    "OpenAIStreamToolCallDelta",
    json::optional("index", &StreamToolCall::index),
    json::optional("id", &StreamToolCall::id),
    json::optional("function", &StreamToolCall::function));

using Delta = OpenAIStreamDelta;
constexpr auto kDeltaSchema = json::schema<Delta>(
    "OpenAIStreamDelta",
    json::optional("content", &Delta::content),
    json::defaulted("reasoning_content", &Delta::reasoning_content),
    json::defaulted("tool_calls", &Delta::tool_calls));

constexpr auto kChoiceSchema = json::schema<OpenAIStreamChoice>(
    "OpenAIStreamChoice", json::optional("delta", &OpenAIStreamChoice::delta));

constexpr auto kStreamChunkSchema = json::schema<OpenAIStreamChunk>(
    "OpenAIStreamChunk", json::optional("choices", &OpenAIStreamChunk::choices));

}  // namespace

OpenAIContentPart OpenAIContentPart::of_text(std::string text) {
  return OpenAIContentPart{"text", std::move(text), std::nullopt};
}

OpenAIContentPart OpenAIContentPart::of_image(std::string data_url) {
  return OpenAIContentPart{"image_url", std::nullopt, OpenAIImageUrl{std::move(data_url)}};
}

json::Result<void> read_json(json::Reader& r, OpenAIToolCallFunction& out) {
  return json::read_record(r, out, kFunctionSchema);
}
void write_json(json::Writer& w, const OpenAIToolCallFunction& value) {
  json::write_record(w, value, kFunctionSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIToolCall& out) {
  return json::read_record(r, out, kToolCallSchema);
}
void write_json(json::Writer& w, const OpenAIToolCall& value) {
  json::write_record(w, value, kToolCallSchema);
}

void write_json(json::Writer& w, const OpenAIImageUrl& value) {
  json::write_record(w, value, kImageUrlSchema);
}

void write_json(json::Writer& w, const OpenAIContentPart& value) {
  json::write_record(w, value, kContentPartSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIStreamToolCallFunction& out) {
  return json::read_record(r, out, kStreamFunctionSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIStreamToolCallDelta& out) {
  return json::read_record(r, out, kStreamToolCallSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIStreamDelta& out) {
  return json::read_record(r, out, kDeltaSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIStreamChoice& out) {
  return json::read_record(r, out, kChoiceSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIStreamChunk& out) {
  return json::read_record(r, out, kStreamChunkSchema);
}

json::Result<OpenAIStreamChunk> OpenAIStreamChunk::from_json(std::string_view text) {
  return json::read_text<OpenAIStreamChunk>(text);
}

}  // namespace tvl_models
