// The AI chat's conversations: headers stored alone and in the conversation
// list, and one message list per conversation. A stored list that does not
// read is reported, never replaced: writing over it would lose every
// conversation or message it holds.

#include <algorithm>
#include <system_error>

#include "database_state.h"
#include "database_steps.h"
#include "orvane_utils/log.h"

namespace tvl_db {
namespace {

using tvl_models::kAiConversationKeyPrefix;
using tvl_models::kAiConversationListKey;
using tvl_models::kAiMessagesKeyPrefix;

constexpr std::string_view kConversationTarget = "tvl_db::ai_conversation";
constexpr std::size_t kMaxMessages = 100;

std::string header_key(std::string_view id) {
  return std::string(kAiConversationKeyPrefix) + std::string(id);
}
std::string messages_key(std::string_view id) {
  return std::string(kAiMessagesKeyPrefix) + std::string(id);
}

DbResult<std::vector<AiConversation>> read_list(const Database& db) {
  auto text = db.get(kAiConversationListKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<AiConversation>{};
  auto list = AiConversation::list_from_json(**text);
  if (!list) return std::unexpected(DbError::plain(list.error().text()));
  return std::move(*list);
}

DbResult<std::vector<AiConversationMessage>> read_messages(const Database& db,
                                                           std::string_view id) {
  auto text = db.get(messages_key(id));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::vector<AiConversationMessage>{};
  auto list = AiConversationMessage::list_from_json(**text);
  if (!list) return std::unexpected(DbError::plain(list.error().text()));
  return std::move(*list);
}

DbResult<std::optional<AiConversation>> read_header(const Database& db, std::string_view id) {
  auto text = db.get(header_key(id));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<AiConversation>{};
  auto header = AiConversation::from_json(**text);
  if (!header) return std::unexpected(DbError::plain(header.error().text()));
  return std::optional<AiConversation>{std::move(*header)};
}

DbResult<void> write_conversations(Database& db, std::vector<AiConversation>& list) {
  std::stable_sort(list.begin(), list.end(), [](const AiConversation& a, const AiConversation& b) {
    return a.updated_at > b.updated_at;
  });
  return db.put(kAiConversationListKey, AiConversation::serialize_list(list));
}

// Removes the attachment files that lie inside `dir`. Paths are resolved
// first, so neither ".." nor a link leads out of the folder; anything else
// is left alone and logged.
void remove_attachment_files(const std::vector<AiConversationMessage>& messages,
                             const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(dir, ec);
  if (ec || base.empty()) return;
  for (const auto& message : messages) {
    for (const auto& attachment : message.attachments) {
      if (attachment.path.empty()) continue;
      const fs::path path = fs::weakly_canonical(fs::path(attachment.path), ec);
      if (ec) continue;
      const auto rel = path.lexically_relative(base);
      if (rel.empty() || rel == "." || *rel.begin() == "..") {
        orvane_utils::log::warn(kConversationTarget,
                                "[AiConversation] Not removing attachment outside {}: {}",
                                base.string(), attachment.path);
        continue;
      }
      if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
    }
  }
}

// A time in milliseconds for a new id: later than every id this handle
// made before.
std::int64_t next_ai_id_ms(const Database& db) {
  auto& state = detail_state(db);
  std::lock_guard lock(state.ai_id_mutex);
  state.last_ai_id_ms = std::max(now_ms(db), state.last_ai_id_ms + 1);
  return state.last_ai_id_ms;
}

DbResult<void> sync_conversation_list_entry(Database& db, const AiConversation& header) {
  auto list = read_list(db);
  if (!list) return std::unexpected(std::move(list.error()));
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const AiConversation& c) { return c.id == header.id; });
  if (it == list->end()) return {};
  *it = header;
  return write_conversations(db, *list);
}

DbResult<void> update_conversation_stats(Database& db, std::string_view id, std::int32_t count) {
  auto header = read_header(db, id);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return {};
  (*header)->message_count = count;
  (*header)->updated_at = now_ms(db);
  if (auto done = db.put(header_key(id), (*header)->serialize()); !done) return done;
  return sync_conversation_list_entry(db, **header);
}

}  // namespace

DbResult<std::vector<AiConversationSummary>> AiConversations::get_ai_conversations() const {
  auto list = read_list(whole(this));
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<AiConversationSummary> out;
  for (const auto& header : *list) {
    if (!header.is_archived) out.push_back(AiConversationSummary::of(header));
  }
  return out;
}

DbResult<AiConversation> AiConversations::create_ai_conversation(
    const std::optional<std::string>& title) {
  AiConversation header;
  header.id = "conv_" + std::to_string(next_ai_id_ms(whole(this)));
  header.created_at = header.updated_at = now_ms(whole(this));
  header.title = title.value_or("New Chat");
  // Under the lock, so that no concurrent rewrite of the list loses it.
  std::lock_guard lock(db_state(this).ai_lock);
  auto list = read_list(whole(this));
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto done = whole(this).put(header_key(header.id), header.serialize()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  list->push_back(header);
  if (auto done = write_conversations(whole(this), *list); !done)
    return std::unexpected(std::move(done.error()));
  return header;
}

DbResult<void> AiConversations::delete_ai_conversation(
    std::string_view id, const std::optional<std::filesystem::path>& image_dir) {
  std::lock_guard lock(db_state(this).ai_lock);
  auto list = read_list(whole(this));
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<AiConversationMessage> messages;
  if (image_dir) {
    auto read = read_messages(whole(this), id);
    if (!read) return std::unexpected(std::move(read.error()));
    messages = std::move(*read);
  }
  for (const auto& key : {header_key(id), messages_key(id)}) {
    if (auto done = whole(this).remove_key(key); !done) return done;
  }
  std::erase_if(*list, [&](const AiConversation& c) { return c.id == id; });
  if (auto done = whole(this).put(kAiConversationListKey, AiConversation::serialize_list(*list));
      !done) {
    return done;
  }
  if (image_dir) remove_attachment_files(messages, *image_dir);
  return {};
}

DbResult<AiConversationMessage> AiConversations::add_ai_conversation_message(
    std::string_view conversation_id, std::string_view role, std::string_view content,
    const std::optional<std::string>& skill_id,
    const std::optional<std::vector<AiMessageAttachment>>& attachments) {
  std::lock_guard lock(db_state(this).ai_lock);
  AiConversationMessage message;
  message.id = "msg_" + std::to_string(next_ai_id_ms(whole(this)));
  message.conversation_id = std::string(conversation_id);
  message.role = std::string(role);
  message.content = std::string(content);
  message.skill_id = skill_id;
  message.created_at = now_ms(whole(this));
  message.attachments = attachments.value_or(std::vector<AiMessageAttachment>{});
  auto messages = read_messages(whole(this), conversation_id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  messages->push_back(message);
  if (messages->size() > kMaxMessages) {
    messages->erase(messages->begin(), messages->end() - static_cast<std::ptrdiff_t>(kMaxMessages));
  }
  if (auto done = whole(this).put(messages_key(conversation_id),
                                  AiConversationMessage::serialize_list(*messages));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = update_conversation_stats(whole(this), conversation_id,
                                            static_cast<std::int32_t>(messages->size()));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return message;
}

DbResult<std::vector<AiConversationMessage>> AiConversations::get_ai_conversation_messages(
    std::string_view conversation_id) const {
  return read_messages(whole(this), conversation_id);
}

DbResult<void> AiConversations::update_ai_conversation_title(std::string_view id,
                                                             std::string_view title) {
  std::lock_guard lock(db_state(this).ai_lock);
  auto header = read_header(whole(this), id);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return {};
  (*header)->title = std::string(title);
  (*header)->updated_at = now_ms(whole(this));
  if (auto done = whole(this).put(header_key(id), (*header)->serialize()); !done) return done;
  return sync_conversation_list_entry(whole(this), **header);
}

DbResult<void> AiConversations::clear_ai_conversation_messages(
    std::string_view id, const std::optional<std::filesystem::path>& image_dir) {
  std::lock_guard lock(db_state(this).ai_lock);
  std::vector<AiConversationMessage> messages;
  if (image_dir) {
    auto read = read_messages(whole(this), id);
    if (!read) return std::unexpected(std::move(read.error()));
    messages = std::move(*read);
  }
  if (auto done = whole(this).remove_key(messages_key(id)); !done) return done;
  if (auto done = update_conversation_stats(whole(this), id, 0); !done) return done;
  if (image_dir) remove_attachment_files(messages, *image_dir);
  return {};
}

DbResult<AiConversationMessage> AiConversations::update_ai_conversation_message(
    std::string_view conversation_id, std::string_view message_id, std::string_view content,
    const std::optional<std::vector<AiMessageAttachment>>& attachments) {
  std::lock_guard lock(db_state(this).ai_lock);
  auto messages = read_messages(whole(this), conversation_id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto it = std::find_if(messages->begin(), messages->end(),
                         [&](const AiConversationMessage& m) { return m.id == message_id; });
  if (it == messages->end())
    return std::unexpected(DbError::plain("Message not found: " + std::string(message_id)));
  it->content = std::string(content);
  it->attachments = attachments.value_or(std::vector<AiMessageAttachment>{});
  if (auto done = whole(this).put(messages_key(conversation_id),
                                  AiConversationMessage::serialize_list(*messages));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return *it;
}

}  // namespace tvl_db
