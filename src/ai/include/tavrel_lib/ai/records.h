#pragma once

// What the AI chat takes from the front end before it talks to a provider:
// the messages with their image references, the response contract named by
// the page, the provider the request goes to and the history budget.

#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/config.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/error.h"
#include "tvl_models/json/reader.h"

namespace tavrel_lib::ai {

// An image that goes with a message. Array form: 1 to 3 values.
struct AiAttachment {
  std::string path;                 // "path": a file in the AI image folder
  std::optional<std::string> mime;  // "mime"
  std::optional<std::string> name;  // "name": display name

  bool operator==(const AiAttachment&) const = default;
};

// One message as the page sends it; only read. Array form: 2 or 3 values.
struct AiMessage {
  std::string role;                                      // "role": any text
  std::string content;                                   // "content": may be empty
  std::optional<std::vector<AiAttachment>> attachments;  // "attachments": none when absent or null

  bool operator==(const AiMessage&) const = default;

  // The `messages` argument of a chat command: an array whose elements take
  // either form of the record.
  static tvl_models::json::Result<std::vector<AiMessage>> list_from_value(
      const nlohmann::json& value);
};

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, AiAttachment& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, AiMessage& out);
std::string describe_json(tvl_models::json::TypeScript& ts, const AiAttachment*);
std::string describe_json(tvl_models::json::TypeScript& ts, const AiMessage*);

// The form the final answer must take. The variant's name is how the
// corrective request names the contract to the model.
enum class AiResponseFormat : unsigned char {
  Default,
  FinalText,
  SingleCodeBlock,
  PluginManifestJson,
  TavrelSnippet
};

// The page's name for a format, trimmed of white space; anything unknown is
// `Default`. Never fails.
AiResponseFormat parse_response_format(std::optional<std::string_view> name);
std::string_view response_format_name(AiResponseFormat format);
// The sentence that closes the system context for that format.
std::string_view response_contract_sentence(AiResponseFormat format);

// The provider a request goes to: the one `provider_id` names (exactly, an
// empty id included), or with no id the default provider, else the first.
std::expected<const tvl_models::AiProviderConfig*, std::string> get_provider(
    const tvl_models::Config& config, const std::optional<std::string>& provider_id);

// The newest `max` messages, and a leading "system" message kept in front of
// them; shorter lists come back unchanged.
std::vector<AiMessage> trim_ai_messages(std::vector<AiMessage> messages, std::size_t max);

// Both chat commands keep this many messages of a conversation.
inline constexpr std::size_t kAiHistoryBudget = 50;

}  // namespace tavrel_lib::ai
