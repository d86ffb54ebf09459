#include "tavrel_lib/ai/wire.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::ai {
namespace {

namespace json = tvl_models::json;

using OM = OpenAIMessage;
constexpr auto kOpenAIMessageSchema = json::schema<OM>(
    "OpenAIMessage", json::required("role", &OM::role), json::optional("content", &OM::content),
    json::optional("reasoning_content", &OM::reasoning_content),
    json::optional("tool_calls", &OM::tool_calls), json::optional("tool_call_id", &OM::tool_call_id));

constexpr auto kErrorSchema =
    json::schema<OpenAIError>("OpenAIError", json::optional("message", &OpenAIError::message));

constexpr auto kChoiceSchema =
    json::schema<OpenAIChoice>("OpenAIChoice", json::optional("message", &OpenAIChoice::message));

using R = OpenAIChatResponse;
constexpr auto kResponseSchema =
    json::schema<R>("OpenAIChatResponse", json::optional("choices", &R::choices),
                    json::optional("error", &R::error));

template <class T>
void write_optional(json::Writer& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.key(key);
  json::Codec<T>::write(w, *value);
}

// Room for the escapes and keys around the texts (a quarter more than the
// texts themselves), so that a body of large messages and images is written
// without growing, and so copying, its buffer; room it does not use is never
// touched.
std::size_t escaped_room(std::size_t bytes) {
  return bytes + bytes / 4 + 16;
}

std::size_t estimated_size(const OpenAIChatRequest& request) {
  std::size_t size = escaped_room(request.model.size()) + 64;
  for (const auto& message : request.messages) {
    size += 96 + escaped_room(message.role.size());
    if (message.content) size += escaped_room(message.content->size());
    if (message.reasoning_content) size += escaped_room(message.reasoning_content->size());
    for (const auto& part : message.content_parts) {
      size += 64 + (part.text ? escaped_room(part.text->size()) : 0) +
              (part.image_url ? escaped_room(part.image_url->url.size()) : 0);
    }
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) {
        size += 96 + escaped_room(call.id.size() + call.function.name.size() +
                                  call.function.arguments.size());
      }
    }
  }
  return size;
}

}  // namespace

std::string OpenAIError::text() const {
  return message.value_or("Unknown API error");
}

json::Result<void> read_json(json::Reader& r, OpenAIMessage& out) {
  return json::read_record(r, out, kOpenAIMessageSchema);
}

void write_json(json::Writer& w, const OpenAIMessage& value) {
  w.begin_object();
  w.key("role");
  w.string(value.role);
  if (!value.content_parts.empty()) {
    w.key("content");
    w.begin_array();
    if (value.content && !value.content->empty()) {
      w.begin_object();
      w.key("type");
      w.string("text");
      w.key("text");
      w.string(*value.content);
      w.end_object();
    }
    for (const auto& part : value.content_parts) tvl_models::write_json(w, part);
    w.end_array();
  } else {
    write_optional(w, "content", value.content);
  }
  write_optional(w, "reasoning_content", value.reasoning_content);
  write_optional(w, "tool_calls", value.tool_calls);
  write_optional(w, "tool_call_id", value.tool_call_id);
  w.end_object();
}

json::Result<void> read_json(json::Reader& r, OpenAIError& out) {
  return json::read_record(r, out, kErrorSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIChoice& out) {
  return json::read_record(r, out, kChoiceSchema);
}

json::Result<void> read_json(json::Reader& r, OpenAIChatResponse& out) {
  return json::read_record(r, out, kResponseSchema);
}

std::string encode_openai_chat_request(const OpenAIChatRequest& request) {
  json::TextWriter w(estimated_size(request));
  w.begin_object();
  w.key("model");
  w.string(request.model);
  w.key("messages");
  w.begin_array();
  for (const auto& message : request.messages) write_json(w, message);
  w.end_array();
  write_optional(w, "stream", request.stream);
  write_optional(w, "tools", request.tools);
  write_optional(w, "tool_choice", request.tool_choice);
  w.end_object();
  return std::move(w).take();
}

json::Result<OpenAIChatResponse> parse_openai_chat_response(std::string_view text) {
  return json::read_text<OpenAIChatResponse>(text);
}

json::Result<OpenAIStreamChunk> parse_openai_stream_chunk(std::string_view text) {
  return OpenAIStreamChunk::from_json(text);
}

}  // namespace tavrel_lib::ai
