#pragma once

// Pieces of the OpenAI-style chat format that the AI chat exchanges with its
// providers: a tool call (read in whole answers, written back in the next
// request), one part of a message's content (written), and the records of a
// streamed chunk (read). Keys are the chat format's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct OpenAIToolCallFunction {
  std::string name;       // "name": the tool's name
  std::string arguments;  // "arguments": the arguments as JSON text, never parsed here

  bool operator==(const OpenAIToolCallFunction&) const = default;
};

// Every key required on reading and always written.
struct OpenAIToolCall {
  std::string id;                   // "id"
  std::string type;                 // "type": kept and sent back unchanged ("function")
  OpenAIToolCallFunction function;  // "function"

  bool operator==(const OpenAIToolCall&) const = default;
};

struct OpenAIImageUrl {
  std::string url;  // "url": "data:" + MIME type + ";base64," + the image in Base64

  bool operator==(const OpenAIImageUrl&) const = default;
};

// Only written: `type`, then `text` and `image_url` each only when present
// (never as null).
struct OpenAIContentPart {
  std::string type;                         // "type": "text" or "image_url"
  std::optional<std::string> text;          // "text"
  std::optional<OpenAIImageUrl> image_url;  // "image_url"

  bool operator==(const OpenAIContentPart&) const = default;

  static OpenAIContentPart of_text(std::string text);
  static OpenAIContentPart of_image(std::string data_url);
};

// The streamed records: every field optional (absent or null is none); keys
// they do not list are skipped.
struct OpenAIStreamToolCallFunction {
  std::optional<std::string> name;       // "name"
  std::optional<std::string> arguments;  // "arguments": a fragment of the arguments text

  bool operator==(const OpenAIStreamToolCallFunction&) const = default;
};

struct OpenAIStreamToolCallDelta {
  std::optional<std::uint32_t> index;                      // "index"
  std::optional<std::string> id;                           // "id"
  std::optional<OpenAIStreamToolCallFunction> function;    // "function"

  bool operator==(const OpenAIStreamToolCallDelta&) const = default;
};

// Array form: `content` must be there; the other two may be left off.
struct OpenAIStreamDelta {
  std::optional<std::string> content;                                // "content"
  std::optional<std::string> reasoning_content;                      // "reasoning_content"
  std::optional<std::vector<OpenAIStreamToolCallDelta>> tool_calls;  // "tool_calls"

  bool operator==(const OpenAIStreamDelta&) const = default;
};

struct OpenAIStreamChoice {
  std::optional<OpenAIStreamDelta> delta;  // "delta"

  bool operator==(const OpenAIStreamChoice&) const = default;
};

// One streamed chunk; a failing choice fails the whole chunk.
struct OpenAIStreamChunk {
  std::optional<std::vector<OpenAIStreamChoice>> choices;  // "choices"

  bool operator==(const OpenAIStreamChunk&) const = default;

  // The JSON text of one chunk (a stream line after its "data: ").
  static json::Result<OpenAIStreamChunk> from_json(std::string_view text);
};

json::Result<void> read_json(json::Reader& r, OpenAIToolCallFunction& out);
void write_json(json::Writer& w, const OpenAIToolCallFunction& value);
json::Result<void> read_json(json::Reader& r, OpenAIToolCall& out);
void write_json(json::Writer& w, const OpenAIToolCall& value);
void write_json(json::Writer& w, const OpenAIImageUrl& value);
void write_json(json::Writer& w, const OpenAIContentPart& value);
json::Result<void> read_json(json::Reader& r, OpenAIStreamToolCallFunction& out);
json::Result<void> read_json(json::Reader& r, OpenAIStreamToolCallDelta& out);
json::Result<void> read_json(json::Reader& r, OpenAIStreamDelta& out);
json::Result<void> read_json(json::Reader& r, OpenAIStreamChoice& out);
json::Result<void> read_json(json::Reader& r, OpenAIStreamChunk& out);

}  // namespace tvl_models
