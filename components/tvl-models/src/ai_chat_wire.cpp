#include "tvl_models/ai_chat_wire.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using F = OpenAIToolCallFunction;
constexpr auto kFunctionSchema = json::schema<F>(
    "OpenAIToolCallFunction",
    json::required("name", &F::name),
    json::required("arguments", &F::arguments));

using T = OpenAIToolCall;
constexpr auto kToolCallSchema = json::schema<T>(
    "OpenAIToolCall",
    json::required("id", &T::id),
    json::required("type", &T::type),
    json::required("function", &T::function));

constexpr auto kImageUrlSchema =
    json::schema<OpenAIImageUrl>("OpenAIImageUrl", json::required("url", &OpenAIImageUrl::url));

using P = OpenAIContentPart;
constexpr auto kContentPartSchema = json::schema<P>(
    "OpenAIContentPart",
    json::required("type", &P::type),
    json::optional("text", &P::text).omitted_when_none(),
    json::optional("image_url", &P::image_url).omitted_when_none());

using SF = OpenAIStreamToolCallFunction;
constexpr auto kStreamFunctionSchema = json::schema<SF>(
    "OpenAIStreamToolCallFunction",
    json::optional("name", &SF::name),
    json::optional("arguments", &SF::arguments));

using SD = OpenAIStreamToolCallDelta;
constexpr auto kStreamToolCallSchema = json::schema<SD>(
    "OpenAIStreamToolCallDelta",
    json::optional("index", &SD::index),
    json::optional("id", &SD::id),
    json::optional("function", &SD::function));

using D = OpenAIStreamDelta;
constexpr auto kDeltaSchema = json::schema<D>(
    "OpenAIStreamDelta",
    json::optional("content", &D::content),
    json::defaulted("reasoning_content", &D::reasoning_content),
    json::defaulted("tool_calls", &D::tool_calls));

constexpr auto kChoiceSchema = json::schema<OpenAIStreamChoice>(
    "OpenAIStreamChoice", json::optional("delta", &OpenAIStreamChoice::delta));

constexpr auto kChunkSchema = json::schema<OpenAIStreamChunk>(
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
  return json::read_record(r, out, kChunkSchema);
}

json::Result<OpenAIStreamChunk> OpenAIStreamChunk::from_json(std::string_view text) {
  return json::read_text<OpenAIStreamChunk>(text);
}

}  // namespace tvl_models
