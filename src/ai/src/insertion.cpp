#include "tavrel_lib/ai/insertion.h"

#include "orvane_utils/text.h"
#include "tavrel_lib/ai/provider.h"
#include "tavrel_lib/ai/records.h"

namespace tavrel_lib::ai {

std::expected<std::string, std::string> ai_text_for_insertion(
    const tvl_models::Config& config, std::string_view text,
    const std::optional<std::string>& provider_id, std::chrono::seconds timeout,
    const std::function<bool()>& cancelled) {
  if (orvane_utils::text::is_blank(text)) return std::unexpected(std::string("empty"));
  if (text.size() > kMaxInsertionPromptBytes) return std::unexpected(std::string("too-long"));
  auto provider = get_provider(config, provider_id);
  if (!provider) return std::unexpected(std::move(provider.error()));

  std::vector<OpenAIMessage> messages(2);
  messages[0].role = "system";
  messages[0].content =
      "Return only the final text for insertion into the user's document. No headings, no "
      "commentary, no tools.";
  messages[1].role = "user";
  messages[1].content = std::string(text);
  auto completion = openai_chat_completion(**provider, messages, std::nullopt, timeout, cancelled);
  if (!completion) return std::unexpected(std::move(completion.error()));
  const auto answer = orvane_utils::text::trim(completion->content);
  if (answer.empty()) return std::unexpected(std::string("empty-response"));
  return std::string(answer);
}

}  // namespace tavrel_lib::ai
