#pragma once

// The AI chat's conversations (ai_conversation.cpp), one of the concerns the
// `Database` handle is made of (tvl_db/database.h): the handle derives from
// it, so these operations are called on the handle. Every operation may be
// called from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/ai_conversation.h"

namespace tvl_db {

using tvl_models::AiConversation;
using tvl_models::AiConversationMessage;
using tvl_models::AiConversationSummary;
using tvl_models::AiMessageAttachment;

// Headers under "ai_conv:" + id and in the list "ai_conversation_list"
// (newest change first), messages as one list under "ai_msg:" + id (the
// newest 100). Ids are "conv_"/"msg_" + milliseconds, unique within this
// handle even when made in the same millisecond. Errors: Store ("Database
// error: …"), Plain with the JSON layer's text or "Message not found: <id>";
// a stored list or header that does not read is an error and is never
// replaced. Not flushed.
class AiConversations {
 public:
  // The headers not archived, in stored order.
  DbResult<std::vector<AiConversationSummary>> get_ai_conversations() const;
  // Titled "New Chat" when no title is given.
  DbResult<AiConversation> create_ai_conversation(const std::optional<std::string>& title);
  // Removes the header, its messages and its list entry. With
  // `image_dir`, also removes the attachment files of its messages that lie
  // inside that folder (any other path is left alone).
  DbResult<void> delete_ai_conversation(std::string_view id,
                                        const std::optional<std::filesystem::path>& image_dir = {});
  // Appends a message (a conversation without header keeps its messages
  // all the same) and updates the header's count and time.
  DbResult<AiConversationMessage> add_ai_conversation_message(
      std::string_view conversation_id, std::string_view role, std::string_view content,
      const std::optional<std::string>& skill_id,
      const std::optional<std::vector<AiMessageAttachment>>& attachments);
  // Oldest first.
  DbResult<std::vector<AiConversationMessage>> get_ai_conversation_messages(
      std::string_view conversation_id) const;
  // Absent header: nothing happens.
  DbResult<void> update_ai_conversation_title(std::string_view id, std::string_view title);
  // Removes every message (and, with `image_dir`, their attachment files
  // inside that folder); count 0.
  DbResult<void> clear_ai_conversation_messages(
      std::string_view id, const std::optional<std::filesystem::path>& image_dir = {});
  // Replaces one message's content and attachments; "Message not found:
  // <id>".
  DbResult<AiConversationMessage> update_ai_conversation_message(
      std::string_view conversation_id, std::string_view message_id, std::string_view content,
      const std::optional<std::vector<AiMessageAttachment>>& attachments);

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  AiConversations() = default;
  ~AiConversations() = default;
  AiConversations(const AiConversations&) = delete;
  AiConversations& operator=(const AiConversations&) = delete;
};

}  // namespace tvl_db
