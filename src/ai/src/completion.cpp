#include "tavrel_lib/ai/completion.h"

#include "orvane_utils/text.h"
#include "tavrel_lib/ai/chat_tools.h"
#include "tavrel_lib/ai/contract.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/ai/provider.h"

namespace tavrel_lib::ai {

std::vector<OpenAIMessage> prepare_chat_messages(const ChatEnvironment& environment,
                                                 const std::vector<AiMessage>& messages,
                                                 const ChatOptions& options) {
  const ImageParts parts = [&](const std::vector<AiAttachment>& attachments) {
    if (!environment.image_dir) return std::vector<OpenAIContentPart>{};
    return attachments_to_image_parts(attachments, *environment.image_dir);
  };
  auto wire = ai_messages_to_openai(messages, parts);
  ensure_system_context(wire, build_system_context(options.skill, options.format, options.language));
  return wire;
}

void name_anonymous_tool_calls(std::vector<OpenAIToolCall>& calls, int round) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].id.empty())
      calls[i].id = "call_" + std::to_string(round) + "_" + std::to_string(i);
  }
}

std::expected<void, std::string> run_tool_round(const ChatEnvironment& environment,
                                                std::vector<OpenAIMessage>& wire,
                                                const std::string& content, std::string reasoning,
                                                const std::vector<OpenAIToolCall>& calls,
                                                ToolResultCache& cache, const ToolEventSink& events,
                                                std::string_view request_id) {
  OpenAIMessage assistant;
  assistant.role = "assistant";
  if (!content.empty()) assistant.content = content;
  assistant.reasoning_content = std::move(reasoning);
  assistant.tool_calls = calls;
  wire.push_back(std::move(assistant));
  for (const auto& call : calls) {
    if (environment.cancelled && environment.cancelled())
      return std::unexpected(std::string(kCancelledText));
    OpenAIMessage result;
    result.role = "tool";
    result.content = execute_named_tool(environment.store, environment.host, call.function.name,
                                        call.function.arguments, cache, events, request_id);
    result.tool_call_id = call.id;
    wire.push_back(std::move(result));
  }
  return {};
}

std::optional<std::size_t> first_overlong_message(const std::vector<AiMessage>& messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Cheap first: a text of at most the limit in bytes has no more characters.
    if (messages[i].content.size() > kAiMessageMaxChars &&
        orvane_utils::text::char_count(messages[i].content) > kAiMessageMaxChars)
      return i;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> openai_completion_with_tools(
    const ChatEnvironment& environment, const tvl_models::AiProviderConfig& provider,
    const std::vector<AiMessage>& messages, const ChatOptions& options) {
  std::optional<nlohmann::json> tools;
  if (options.use_tools) tools = tools_for_ai_chat();
  auto wire = prepare_chat_messages(environment, messages, options);
  ToolResultCache cache;
  int rounds = 0;
  int corrections = 0;
  while (true) {
    auto answer = openai_chat_completion(provider, wire, tools, kChatTimeout, environment.cancelled);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (options.use_tools && answer->tool_calls && !answer->tool_calls->empty()) {
      // A model that keeps asking would otherwise have its calls skipped
      // and its empty answer taken for the result.
      if (rounds >= kMaxToolRounds) return std::unexpected(std::string(kToolCallLimitText));
      ++rounds;
      auto calls = std::move(*answer->tool_calls);
      name_anonymous_tool_calls(calls, rounds);
      if (auto ran = run_tool_round(environment, wire, answer->content, std::string{}, calls, cache); !ran)
        return std::unexpected(std::move(ran.error()));
      continue;
    }
    const auto rule = validate_response_contract(options.format, answer->content);
    if (!rule) return std::move(answer->content);
    if (corrections >= kMaxContractCorrections)
      return std::unexpected("Response contract validation failed: " + *rule);
    ++corrections;
    OpenAIMessage rejected;
    rejected.role = "assistant";
    rejected.content = std::move(answer->content);
    wire.push_back(std::move(rejected));
    OpenAIMessage correction;
    correction.role = "user";
    correction.content = "Your previous answer did not satisfy the response contract (" +
                         std::string(response_format_name(options.format)) + "): " + *rule +
                         ". Rewrite the answer so it matches the required contract exactly. "
                         "Return only the corrected final output.";
    wire.push_back(std::move(correction));
  }
}

}  // namespace tavrel_lib::ai
