// The AI chat's conversations: headers stored alone and in the conversation
// list, and one message list per conversation. A stored list that does not
// read is reported, never replaced: writing over it would lose every
// conversation or message it holds.

#include <algorithm>
#include <system_error>

#include "orvane_utils/log.h"
#include "tvl_db/database.h"

namespace tvl_db {
namespace {

using tvl_models::kAiConversationKeyPrefix;
using tvl_models::kAiConversationListKey;
using tvl_models::kAiMessagesKeyPrefix;

constexpr std::string_view kTarget = "tvl_db::ai_conversation";
constexpr std::size_t kMaxMessages = 100;

std::string header_key(std::string_view id) {
  return std::string(kAiConversationKeyPrefix) + std::string(id);
}
std::string messages_key(std::string_view id) {
  return std::string(kAiMessagesKeyPrefix) + std::string(id);
}

template <class T>
using Text = std::expected<T, std::string>;

Text<std::vector<AiConversation>> read_list(const Database& db) {
  auto text = db.get(kAiConversationListKey);
  if (!text) return std::unexpected(text.error().text());
  if (!*text) return std::vector<AiConversation>{};
  auto list = AiConversation::list_from_json(**text);
  if (!list) return std::unexpected(list.error().text());
  return std::move(*list);
}

Text<std::vector<AiConversationMessage>> read_messages(const Database& db, std::string_view id) {
  auto text = db.get(messages_key(id));
  if (!text) return std::unexpected(text.error().text());
  if (!*text) return std::vector<AiConversationMessage>{};
  auto list = AiConversationMessage::list_from_json(**text);
  if (!list) return std::unexpected(list.error().text());
  return std::move(*list);
}

Text<std::optional<AiConversation>> read_header(const Database& db, std::string_view id) {
  auto text = db.get(header_key(id));
  if (!text) return std::unexpected(text.error().text());
  if (!*text) return std::optional<AiConversation>{};
  auto header = AiConversation::from_json(**text);
  if (!header) return std::unexpected(header.error().text());
  return std::optional<AiConversation>{std::move(*header)};
}

Database::AiResult put_text(Database& db, std::string_view key, std::string_view value) {
  if (auto done = db.put(key, value); !done) return std::unexpected(done.error().text());
  return {};
}

Database::AiResult write_list(Database& db, std::vector<AiConversation>& list) {
  std::stable_sort(list.begin(), list.end(), [](const AiConversation& a, const AiConversation& b) {
    return a.updated_at > b.updated_at;
  });
  return put_text(db, kAiConversationListKey, AiConversation::serialize_list(list));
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
        orvane_utils::log::warn(kTarget, "[AiConversation] Not removing attachment outside {}: {}",
                                base.string(), attachment.path);
        continue;
      }
      if (fs::is_regular_file(fs::symlink_status(path, ec))) fs::remove(path, ec);
    }
  }
}

}  // namespace

std::int64_t Database::now_ms() const {
  const auto since = now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t Database::next_ai_id_ms() {
  std::lock_guard lock(ai_id_mutex_);
  last_ai_id_ms_ = std::max(now_ms(), last_ai_id_ms_ + 1);
  return last_ai_id_ms_;
}

Database::AiResultOf<std::vector<AiConversationSummary>> Database::get_ai_conversations() const {
  auto list = read_list(*this);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<AiConversationSummary> out;
  for (const auto& header : *list) {
    if (!header.is_archived) out.push_back(AiConversationSummary::of(header));
  }
  return out;
}

Database::AiResultOf<AiConversation> Database::create_ai_conversation(
    const std::optional<std::string>& title) {
  AiConversation header;
  header.id = "conv_" + std::to_string(next_ai_id_ms());
  header.created_at = header.updated_at = now_ms();
  header.title = title.value_or("New Chat");
  // Under the lock, so that no concurrent rewrite of the list loses it.
  std::lock_guard lock(ai_lock_);
  auto list = read_list(*this);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto done = put_text(*this, header_key(header.id), header.serialize()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  list->push_back(header);
  if (auto done = write_list(*this, *list); !done) return std::unexpected(std::move(done.error()));
  return header;
}

Database::AiResult Database::delete_ai_conversation(
    std::string_view id, const std::optional<std::filesystem::path>& image_dir) {
  std::lock_guard lock(ai_lock_);
  auto list = read_list(*this);
  if (!list) return std::unexpected(std::move(list.error()));
  std::vector<AiConversationMessage> messages;
  if (image_dir) {
    auto read = read_messages(*this, id);
    if (!read) return std::unexpected(std::move(read.error()));
    messages = std::move(*read);
  }
  for (const auto& key : {header_key(id), messages_key(id)}) {
    if (auto done = remove_key(key); !done) return std::unexpected(done.error().text());
  }
  std::erase_if(*list, [&](const AiConversation& c) { return c.id == id; });
  if (auto done = put_text(*this, kAiConversationListKey, AiConversation::serialize_list(*list));
      !done) {
    return done;
  }
  if (image_dir) remove_attachment_files(messages, *image_dir);
  return {};
}

Database::AiResultOf<AiConversationMessage> Database::add_ai_conversation_message(
    std::string_view conversation_id, std::string_view role, std::string_view content,
    const std::optional<std::string>& skill_id,
    const std::optional<std::vector<AiMessageAttachment>>& attachments) {
  std::lock_guard lock(ai_lock_);
  AiConversationMessage message;
  message.id = "msg_" + std::to_string(next_ai_id_ms());
  message.conversation_id = std::string(conversation_id);
  message.role = std::string(role);
  message.content = std::string(content);
  message.skill_id = skill_id;
  message.created_at = now_ms();
  message.attachments = attachments.value_or(std::vector<AiMessageAttachment>{});
  auto messages = read_messages(*this, conversation_id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  messages->push_back(message);
  if (messages->size() > kMaxMessages) {
    messages->erase(messages->begin(), messages->end() - static_cast<std::ptrdiff_t>(kMaxMessages));
  }
  if (auto done = put_text(*this, messages_key(conversation_id),
                           AiConversationMessage::serialize_list(*messages));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done =
          update_conversation_stats(conversation_id, static_cast<std::int32_t>(messages->size()));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return message;
}

Database::AiResultOf<std::vector<AiConversationMessage>> Database::get_ai_conversation_messages(
    std::string_view conversation_id) const {
  return read_messages(*this, conversation_id);
}

Database::AiResult Database::update_conversation_stats(std::string_view id, std::int32_t count) {
  auto header = read_header(*this, id);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return {};
  (*header)->message_count = count;
  (*header)->updated_at = now_ms();
  if (auto done = put_text(*this, header_key(id), (*header)->serialize()); !done) return done;
  return sync_conversation_list_entry(**header);
}

Database::AiResult Database::sync_conversation_list_entry(const AiConversation& header) {
  auto list = read_list(*this);
  if (!list) return std::unexpected(std::move(list.error()));
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const AiConversation& c) { return c.id == header.id; });
  if (it == list->end()) return {};
  *it = header;
  return write_list(*this, *list);
}

Database::AiResult Database::update_ai_conversation_title(std::string_view id,
                                                          std::string_view title) {
  std::lock_guard lock(ai_lock_);
  auto header = read_header(*this, id);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!*header) return {};
  (*header)->title = std::string(title);
  (*header)->updated_at = now_ms();
  if (auto done = put_text(*this, header_key(id), (*header)->serialize()); !done) return done;
  return sync_conversation_list_entry(**header);
}

Database::AiResult Database::clear_ai_conversation_messages(
    std::string_view id, const std::optional<std::filesystem::path>& image_dir) {
  std::lock_guard lock(ai_lock_);
  std::vector<AiConversationMessage> messages;
  if (image_dir) {
    auto read = read_messages(*this, id);
    if (!read) return std::unexpected(std::move(read.error()));
    messages = std::move(*read);
  }
  if (auto done = remove_key(messages_key(id)); !done) return std::unexpected(done.error().text());
  if (auto done = update_conversation_stats(id, 0); !done) return done;
  if (image_dir) remove_attachment_files(messages, *image_dir);
  return {};
}

Database::AiResultOf<AiConversationMessage> Database::update_ai_conversation_message(
    std::string_view conversation_id, std::string_view message_id, std::string_view content,
    const std::optional<std::vector<AiMessageAttachment>>& attachments) {
  std::lock_guard lock(ai_lock_);
  auto messages = read_messages(*this, conversation_id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  auto it = std::find_if(messages->begin(), messages->end(),
                         [&](const AiConversationMessage& m) { return m.id == message_id; });
  if (it == messages->end())
    return std::unexpected("Message not found: " + std::string(message_id));
  it->content = std::string(content);
  it->attachments = attachments.value_or(std::vector<AiMessageAttachment>{});
  if (auto done = put_text(*this, messages_key(conversation_id),
                           AiConversationMessage::serialize_list(*messages));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return *it;
}

}  // namespace tvl_db
