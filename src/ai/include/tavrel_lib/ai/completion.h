#pragma once

// The whole-answer chat: the conversation goes to the provider, the model
// may call the chat's tools for up to five rounds, and the final answer is
// checked against the response contract the page asked for, with up to two
// corrective requests. Nothing is stored and no event is sent; tools may
// write to the library.
//
// Blocks the calling thread for every request (up to 120 seconds each) and
// tool call: run it on the blocking pool, never on the main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/ai/chat_tools.h"
#include "tavrel_lib/ai/context.h"
#include "tavrel_lib/ai/records.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/tool_store.h"
#include "tvl_models/ai_provider_config.h"

namespace tavrel_lib::ai {

// At most this many rounds of tool calls per request; an answer that asks
// for more ends the request with `kToolCallLimitText`.
inline constexpr int kMaxToolRounds = 5;
inline constexpr int kMaxContractCorrections = 2;
inline constexpr std::string_view kToolCallLimitText = "tool-call limit reached";
// The most characters (Unicode scalar values) in one message's content.
inline constexpr std::size_t kAiMessageMaxChars = 128'000;
inline constexpr std::string_view kMessageTooLongText =
    "A single message cannot exceed 128000 characters.";

// What a chat is run with besides the conversation: the store's parts and
// the desktop its tools reach (the settings also name the providers), the
// image store's folder (or why there is none) from which attachments are
// read, and the owner's stop.
struct ChatEnvironment {
  tvl_mcp::ToolStore store;
  std::shared_ptr<tvl_mcp::hooks::McpHost> host;
  std::expected<std::filesystem::path, std::string> image_dir;
  std::function<bool()> cancelled;  // none: never
};

struct ChatOptions {
  bool use_tools = false;
  AiSkillId skill = AiSkillId::General;
  AiResponseFormat format = AiResponseFormat::Default;
  std::string language;
};

// The final answer text exactly as the model gave it, or the first
// request's failure, "tool-call limit reached", or "Response contract
// validation failed: <rule>" after the third non-conforming answer.
std::expected<std::string, std::string> openai_completion_with_tools(
    const ChatEnvironment& environment, const tvl_models::AiProviderConfig& provider,
    const std::vector<AiMessage>& messages, const ChatOptions& options);

// The wire messages of a request: the page's messages converted, with the
// system context of `options` in front.
std::vector<OpenAIMessage> prepare_chat_messages(const ChatEnvironment& environment,
                                                 const std::vector<AiMessage>& messages,
                                                 const ChatOptions& options);

// Gives every call without an id one of its own ("call_<round>_<index>"),
// so the model's call is answered rather than dropped.
void name_anonymous_tool_calls(std::vector<OpenAIToolCall>& calls, int round);

// One round of tools: the assistant's message with `calls` appended to
// `wire`, then each call run in order (through `cache`, with `events` when
// given) and its result appended as a tool message. Fails only when the
// owner stopped the chat.
std::expected<void, std::string> run_tool_round(const ChatEnvironment& environment,
                                                std::vector<OpenAIMessage>& wire,
                                                const std::string& content, std::string reasoning,
                                                const std::vector<OpenAIToolCall>& calls,
                                                ToolResultCache& cache,
                                                const ToolEventSink& events = {},
                                                std::string_view request_id = {});

// The index of the first message whose content has more characters than
// the limit, or none.
std::optional<std::size_t> first_overlong_message(const std::vector<AiMessage>& messages);

}  // namespace tavrel_lib::ai
