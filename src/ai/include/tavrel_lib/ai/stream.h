#pragma once

// The streamed chat: the answer arrives as "data: " lines of an event
// stream, each piece of text goes to the page at once, tool calls are
// assembled from their fragments and run for up to five rounds, and a
// request with a response contract is answered whole by the completion
// loop and delivered as one piece.
//
// Blocks the calling thread for the whole exchange: run it on the blocking
// pool. Calls on several threads at once share only the store.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ai/chat_tools.h"
#include "tavrel_lib/ai/completion.h"

namespace tavrel_lib::ai {

// Cuts an event stream into lines as its pieces arrive and hands on the
// payload of each "data: " line (every leading "data: " removed, trimmed).
// "[DONE]" ends the stream; lines after it are never handed on. Linear in
// the bytes fed, however they are cut.
class SseReader {
 public:
  using PayloadSink = std::function<void(std::string_view)>;

  // Feeds one piece; false once the stream has ended.
  bool feed(std::string_view piece, const PayloadSink& sink);
  // The body ended: a last line without a line feed is handled too.
  void finish(const PayloadSink& sink);

  bool done() const { return done_; }
  // Whether any "data: " line was seen.
  bool saw_data() const { return saw_data_; }

 private:
  void line(std::string_view text, const PayloadSink& sink);

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of `buffer_` known to hold no line feed
  bool done_ = false;
  bool saw_data_ = false;
};

// A tool call as its fragments built it.
struct StreamedToolCall {
  std::string id;
  std::string name;
  std::string arguments;

  bool operator==(const StreamedToolCall&) const = default;
};

// What one streamed answer said so far.
struct StreamedAnswer {
  std::string content;
  std::string reasoning;
  std::vector<StreamedToolCall> tool_calls;

  // Adds one chunk's first choice: its text (handed to `text` when not
  // empty), its reasoning (never handed on) and its tool-call fragments.
  void add(const OpenAIStreamChunk& chunk, const std::function<void(std::string_view)>& text);
};

// One chat request as the page makes it.
struct ChatCall {
  std::vector<AiMessage> messages;
  std::optional<std::string> provider_id;
  std::optional<bool> use_tools;  // none: the setting `aiUseMcpTools`
  std::optional<std::string> skill_id;
  std::optional<std::string> response_format;
  std::string request_id;  // trimmed; "default" when blank
};

using ChunkSink = std::function<void(std::string_view)>;

// The streamed chat, checks first: "Message list cannot be empty.", the
// attachment checks of the last user message, a message of more than
// 128000 characters, the settings, the provider, its key. Every piece of
// answer text goes to `chunks` in order; each tool call run gives two
// events to `tool_events`. Succeeds with nothing once no tool round
// follows; chunks sent before a failure stay sent.
std::expected<void, std::string> ai_chat_stream(const ChatEnvironment& environment,
                                                const ChatCall& call, const ChunkSink& chunks,
                                                const ToolEventSink& tool_events);

// The whole-answer chat with the same checks: the final answer text.
std::expected<std::string, std::string> ai_chat(const ChatEnvironment& environment,
                                                const ChatCall& call);

// The id that tags a request's events.
std::string chat_request_id(std::optional<std::string_view> given);

}  // namespace tavrel_lib::ai
