#pragma once

// The OpenAI-style chat-completions body that every chat request carries,
// whatever the provider, and the whole answer it gets back. The pieces the
// stream and the stored conversations share (tool calls, content parts, the
// streamed chunk) live with the models; these are the chat's own.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/ai_chat_wire.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tavrel_lib::ai {

using tvl_models::OpenAIContentPart;
using tvl_models::OpenAIImageUrl;
using tvl_models::OpenAIStreamChunk;
using tvl_models::OpenAIToolCall;
using tvl_models::OpenAIToolCallFunction;

// One chat message. Array form: all 5 values (null for none).
struct OpenAIMessage {
  std::string role;                                       // "role": required when read
  std::optional<std::string> content;                     // "content"
  std::optional<std::string> reasoning_content;           // "reasoning_content"
  std::optional<std::vector<OpenAIToolCall>> tool_calls;  // "tool_calls": written also when empty
  std::optional<std::string> tool_call_id;                // "tool_call_id"
  // Image parts of the last user message; never read. When there are any,
  // "content" is written as an array: the text (when not empty), then these.
  std::vector<OpenAIContentPart> content_parts;

  bool operator==(const OpenAIMessage&) const = default;
};

// The request body; only written.
struct OpenAIChatRequest {
  std::string model;                          // "model"
  std::vector<OpenAIMessage> messages;        // "messages": oldest first
  std::optional<bool> stream;                 // "stream": unset for a whole-answer request
  std::optional<nlohmann::json> tools;        // "tools": the tool definitions offered
  std::optional<nlohmann::json> tool_choice;  // "tool_choice": "auto" exactly when `tools` is set

  bool operator==(const OpenAIChatRequest&) const = default;
};

struct OpenAIError {
  std::optional<std::string> message;  // "message"

  bool operator==(const OpenAIError&) const = default;

  // What the user is shown for it.
  std::string text() const;
};

struct OpenAIChoice {
  std::optional<OpenAIMessage> message;  // "message"

  bool operator==(const OpenAIChoice&) const = default;
};

// A whole answer. Array form: both values.
struct OpenAIChatResponse {
  std::optional<std::vector<OpenAIChoice>> choices;  // "choices"
  std::optional<OpenAIError> error;                  // "error"

  bool operator==(const OpenAIChatResponse&) const = default;
};

// Compact JSON; objects inside `tools` and `tool_choice` come out with
// their keys in byte order.
std::string encode_openai_chat_request(const OpenAIChatRequest& request);

// Strict readers of one whole answer and of one streamed chunk: exactly one
// JSON value, errors with the line and column where reading stopped.
tvl_models::json::Result<OpenAIChatResponse> parse_openai_chat_response(std::string_view text);
tvl_models::json::Result<OpenAIStreamChunk> parse_openai_stream_chunk(std::string_view text);

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OpenAIMessage& out);
void write_json(tvl_models::json::Writer& w, const OpenAIMessage& value);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OpenAIError& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OpenAIChoice& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OpenAIChatResponse& out);

}  // namespace tavrel_lib::ai
