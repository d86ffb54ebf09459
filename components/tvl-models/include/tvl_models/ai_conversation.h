#pragma once

// The AI chat's stored conversations: the list of conversation headers, and
// each conversation's messages with their image attachments. Unlike the
// other stored records their keys are snake_case; times are milliseconds
// since 1970-01-01 UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// Store keys: the list of every conversation, one conversation's header
// ("ai_conv:" + id) and its messages ("ai_msg:" + id).
inline constexpr std::string_view kAiConversationListKey = "ai_conversation_list";
inline constexpr std::string_view kAiConversationKeyPrefix = "ai_conv:";
inline constexpr std::string_view kAiMessagesKeyPrefix = "ai_msg:";

// A conversation header; every key required, also in the array form.
struct AiConversation {
  std::string id;                 // "id": "conv_" + creation time
  std::string title;              // "title"
  std::int64_t created_at = 0;    // "created_at"
  std::int64_t updated_at = 0;    // "updated_at": last change or message
  std::int32_t message_count = 0; // "message_count"
  bool is_archived = false;       // "is_archived": left out of the conversation list reply

  bool operator==(const AiConversation&) const = default;

  static json::Result<AiConversation> from_json(std::string_view text);
  // A stored array of headers; the first that fails fails the list.
  static json::Result<std::vector<AiConversation>> list_from_json(std::string_view text);
  std::string serialize() const;
  static std::string serialize_list(const std::vector<AiConversation>& list);
};

// An image attached to a message. Array form: 1 to 4 values. `path` is
// taken as stored or sent: the code that opens the file confines it to the
// application's AI image folder.
struct AiMessageAttachment {
  std::string path;                 // "path": the image file
  std::optional<std::string> mime;  // "mime"
  std::optional<std::string> name;  // "name": the file name the user chose
  std::optional<std::string> thumb; // "thumb": a preview as a data URL

  bool operator==(const AiMessageAttachment&) const = default;
};

// One message. Array form: 6 or 7 values (`skill_id` must be there, as null
// for none).
struct AiConversationMessage {
  std::string id;                             // "id": "msg_" + time
  std::string conversation_id;                // "conversation_id"
  std::string role;                           // "role"
  std::string content;                        // "content"
  std::optional<std::string> skill_id;        // "skill_id": written as null when none
  std::int64_t created_at = 0;                // "created_at"
  std::vector<AiMessageAttachment> attachments;  // "attachments": empty when absent

  bool operator==(const AiConversationMessage&) const = default;

  // A stored array of messages; the first that fails fails the list.
  static json::Result<std::vector<AiConversationMessage>> list_from_json(std::string_view text);
  std::string serialize() const;
  static std::string serialize_list(const std::vector<AiConversationMessage>& list);
};

// The entry of the conversation list reply: the header without its creation
// time and archive flag. Only written.
struct AiConversationSummary {
  std::string id;                 // "id"
  std::string title;              // "title"
  std::int64_t updated_at = 0;    // "updated_at"
  std::int32_t message_count = 0; // "message_count"

  bool operator==(const AiConversationSummary&) const = default;

  static AiConversationSummary of(const AiConversation& conversation);
};

json::Result<void> read_json(json::Reader& r, AiConversation& out);
void write_json(json::Writer& w, const AiConversation& value);
json::Result<void> read_json(json::Reader& r, AiMessageAttachment& out);
void write_json(json::Writer& w, const AiMessageAttachment& value);
json::Result<void> read_json(json::Reader& r, AiConversationMessage& out);
void write_json(json::Writer& w, const AiConversationMessage& value);
void write_json(json::Writer& w, const AiConversationSummary& value);
std::string describe_json(json::TypeScript& ts, const AiConversation*);
std::string describe_json(json::TypeScript& ts, const AiMessageAttachment*);
std::string describe_json(json::TypeScript& ts, const AiConversationMessage*);
std::string describe_json(json::TypeScript& ts, const AiConversationSummary*);

}  // namespace tvl_models
