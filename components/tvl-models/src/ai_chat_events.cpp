#include "tvl_models/ai_chat_events.h"

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kChatChunkSchema = json::schema<AiChatChunk>(
    "AiChatChunk",
    json::required("content", &AiChatChunk::content),
    json::required("requestId", &AiChatChunk::request_id));

using ToolEvent = AiChatToolEvent;
constexpr auto kToolSchema = json::schema<ToolEvent>(
    "AiChatToolEvent",
    json::required("requestId", &ToolEvent::request_id),
    json::required("name", &ToolEvent::name),
    json::required("status", &ToolEvent::status),
    json::optional("detail", &ToolEvent::detail),
    json::optional("existed", &ToolEvent::existed).omitted_when_none());

}  // namespace

void write_json(json::Writer& w, const AiChatChunk& value) {
  json::write_record(w, value, kChatChunkSchema);
}

void write_json(json::Writer& w, const AiChatToolEvent& value) {
  json::write_record(w, value, kToolSchema);
}

}  // namespace tvl_models
