#include "tvl_models/ai_chat_events.h"

#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

constexpr auto kChunkSchema = json::schema<AiChatChunk>(
    "AiChatChunk",
    json::required("content", &AiChatChunk::content),
    json::required("requestId", &AiChatChunk::request_id));

using T = AiChatToolEvent;
constexpr auto kToolSchema = json::schema<T>(
    "AiChatToolEvent",
    json::required("requestId", &T::request_id),
    json::required("name", &T::name),
    json::required("status", &T::status),
    json::optional("detail", &T::detail),
    json::optional("existed", &T::existed).omitted_when_none());

}  // namespace

void write_json(json::Writer& w, const AiChatChunk& value) {
  json::write_record(w, value, kChunkSchema);
}

void write_json(json::Writer& w, const AiChatToolEvent& value) {
  json::write_record(w, value, kToolSchema);
}

}  // namespace tvl_models
