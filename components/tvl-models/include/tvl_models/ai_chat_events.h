#pragma once

// The payloads of the AI chat's events while an answer streams in. Only
// written.

#include <optional>
#include <string>

#include "tvl_models/json/writer.h"

namespace tvl_models {

// "ai-chat-chunk": the next piece of a streamed answer.
struct AiChatChunk {
  std::string content;     // "content"
  std::string request_id;  // "requestId": the id the front end gave the request

  bool operator==(const AiChatChunk&) const = default;
};

// "ai-chat-tool": a stage of a tool call the chat runs.
struct AiChatToolEvent {
  std::string request_id;             // "requestId"
  std::string name;                   // "name": the tool's name
  std::string status;                 // "status"
  std::optional<std::string> detail;  // "detail": null when none
  std::optional<bool> existed;        // "existed": left out when none

  bool operator==(const AiChatToolEvent&) const = default;
};

void write_json(json::Writer& w, const AiChatChunk& value);
void write_json(json::Writer& w, const AiChatToolEvent& value);

}  // namespace tvl_models
