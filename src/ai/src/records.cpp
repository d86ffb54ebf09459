#include "tavrel_lib/ai/records.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::ai {
namespace {

namespace json = tvl_models::json;

constexpr std::string_view kTarget = "tavrel_lib::ai";

using A = AiAttachment;
constexpr auto kAttachmentSchema =
    json::schema<A>("AiAttachment", json::required("path", &A::path),
                    json::defaulted("mime", &A::mime), json::defaulted("name", &A::name));

using M = AiMessage;
constexpr auto kMessageSchema = json::schema<M>("AiMessage", json::required("role", &M::role),
                                                json::required("content", &M::content),
                                                json::defaulted("attachments", &M::attachments));

struct FormatRow {
  AiResponseFormat format;
  std::string_view page_name;
  std::string_view variant_name;
  std::string_view sentence;
};

constexpr FormatRow kFormats[] = {
    {AiResponseFormat::Default, "", "Default",
     "Response contract: return the most useful answer for the task. Use Markdown only when it "
     "improves "
     "readability."},
    {AiResponseFormat::FinalText, "final_text", "FinalText",
     "Response contract: return only the final artifact text with no explanation, no headings, and "
     "no "
     "surrounding commentary."},
    {AiResponseFormat::SingleCodeBlock, "single_code_block", "SingleCodeBlock",
     "Response contract: return exactly one final artifact. Prefer raw text. If fencing is needed, "
     "use exactly "
     "one fenced code block and include no text before or after it."},
    {AiResponseFormat::PluginManifestJson, "plugin_manifest_json", "PluginManifestJson",
     "Response contract: return only one valid plugin manifest JSON object with no code fences, no "
     "Markdown, "
     "and no explanation."},
    {AiResponseFormat::TavrelSnippet, "tavrel_snippet", "TavrelSnippet",
     "Response contract: return exactly one ```json fenced block containing a valid tavrel/snippet "
     "object and "
     "no text before or after it."},
};

const FormatRow& row_of(AiResponseFormat format) {
  for (const auto& row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats[0];
}

}  // namespace

json::Result<void> read_json(json::Reader& r, AiAttachment& out) {
  return json::read_record(r, out, kAttachmentSchema);
}

json::Result<void> read_json(json::Reader& r, AiMessage& out) {
  return json::read_record(r, out, kMessageSchema);
}

std::string describe_json(json::TypeScript& ts, const AiAttachment*) {
  return json::describe_record(ts, kAttachmentSchema);
}
std::string describe_json(json::TypeScript& ts, const AiMessage*) {
  return json::describe_record(ts, kMessageSchema);
}

json::Result<std::vector<AiMessage>> AiMessage::list_from_value(const nlohmann::json& value) {
  return json::read_tree<std::vector<AiMessage>>(value);
}

AiResponseFormat parse_response_format(std::optional<std::string_view> name) {
  const auto trimmed = orvane_utils::text::trim(name.value_or(std::string_view{}));
  if (trimmed.empty()) return AiResponseFormat::Default;
  for (const auto& row : kFormats) {
    if (row.page_name == trimmed) return row.format;
  }
  return AiResponseFormat::Default;
}

std::string_view response_format_name(AiResponseFormat format) {
  return row_of(format).variant_name;
}

std::string_view response_contract_sentence(AiResponseFormat format) {
  return row_of(format).sentence;
}

std::expected<const tvl_models::AiProviderConfig*, std::string> get_provider(
    const tvl_models::Config& config, const std::optional<std::string>& provider_id) {
  const auto& providers = config.ai_providers;
  if (providers.empty())
    return std::unexpected(std::string("No AI provider configured. Add one in Settings first."));
  if (provider_id) {
    for (const auto& provider : providers) {
      if (provider.id == *provider_id) return &provider;
    }
    return std::unexpected(std::string("No available AI provider was found."));
  }
  if (config.ai_default_provider_id) {
    for (const auto& provider : providers) {
      if (provider.id == *config.ai_default_provider_id) return &provider;
    }
  }
  return &providers.front();
}

std::vector<AiMessage> trim_ai_messages(std::vector<AiMessage> messages, std::size_t max) {
  if (messages.size() <= max) return messages;
  const bool has_system = messages.front().role == "system";
  const std::size_t tail = has_system ? (max == 0 ? 0 : max - 1) : max;
  std::vector<AiMessage> kept;
  kept.reserve(tail + (has_system ? 1 : 0));
  if (has_system) kept.push_back(std::move(messages.front()));
  kept.insert(kept.end(),
              std::make_move_iterator(messages.end() - static_cast<std::ptrdiff_t>(tail)),
              std::make_move_iterator(messages.end()));
  orvane_utils::log::info(kTarget, "[AI] Trimmed conversation history to {} messages", kept.size());
  return kept;
}

}  // namespace tavrel_lib::ai
