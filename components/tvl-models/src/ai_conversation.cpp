#include "tvl_models/ai_conversation.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using Conversation = AiConversation;
constexpr auto kConversationSchema = json::schema<Conversation>(
    "AiConversation",
    json::required("id", &Conversation::id),
    json::required("title", &Conversation::title),
    json::required("created_at", &Conversation::created_at),
    json::required("updated_at", &Conversation::updated_at),
    json::required("message_count", &Conversation::message_count),
    json::required("is_archived", &Conversation::is_archived));

using Attachment = AiMessageAttachment;
constexpr auto kAttachmentSchema = json::schema<Attachment>(
    "AiMessageAttachment",
    json::required("path", &Attachment::path),
    json::defaulted("mime", &Attachment::mime),
    json::defaulted("name", &Attachment::name),
    json::defaulted("thumb", &Attachment::thumb));

using Message = AiConversationMessage;
constexpr auto kMessageSchema = json::schema<Message>(
    "AiConversationMessage",
    json::required("id", &Message::id),
    json::required("conversation_id", &Message::conversation_id),
    json::required("role", &Message::role),
    json::required("content", &Message::content),
    json::optional("skill_id", &Message::skill_id),
    json::required("created_at", &Message::created_at),
    json::defaulted("attachments", &Message::attachments));

using Summary = AiConversationSummary;
constexpr auto kSummarySchema = json::schema<Summary>(
    "AiConversationSummary",
    json::required("id", &Summary::id),
    json::required("title", &Summary::title),
    json::required("updated_at", &Summary::updated_at),
    json::required("message_count", &Summary::message_count));

}  // namespace

json::Result<void> read_json(json::Reader& r, AiConversation& out) {
  return json::read_record(r, out, kConversationSchema);
}
void write_json(json::Writer& w, const AiConversation& value) {
  json::write_record(w, value, kConversationSchema);
}

json::Result<void> read_json(json::Reader& r, AiMessageAttachment& out) {
  return json::read_record(r, out, kAttachmentSchema);
}
void write_json(json::Writer& w, const AiMessageAttachment& value) {
  json::write_record(w, value, kAttachmentSchema);
}

json::Result<void> read_json(json::Reader& r, AiConversationMessage& out) {
  return json::read_record(r, out, kMessageSchema);
}
void write_json(json::Writer& w, const AiConversationMessage& value) {
  json::write_record(w, value, kMessageSchema);
}

void write_json(json::Writer& w, const AiConversationSummary& value) {
  json::write_record(w, value, kSummarySchema);
}

std::string describe_json(json::TypeScript& ts, const AiConversation*) {
  return json::describe_record(ts, kConversationSchema);
}
std::string describe_json(json::TypeScript& ts, const AiMessageAttachment*) {
  return json::describe_record(ts, kAttachmentSchema);
}
std::string describe_json(json::TypeScript& ts, const AiConversationMessage*) {
  return json::describe_record(ts, kMessageSchema);
}
std::string describe_json(json::TypeScript& ts, const AiConversationSummary*) {
  return json::describe_record(ts, kSummarySchema);
}

json::Result<AiConversation> AiConversation::from_json(std::string_view text) {
  return json::read_text<AiConversation>(text);
}

json::Result<std::vector<AiConversation>> AiConversation::list_from_json(std::string_view text) {
  return json::read_text<std::vector<AiConversation>>(text);
}

std::string AiConversation::serialize() const { return json::write_text(*this); }

std::string AiConversation::serialize_list(const std::vector<AiConversation>& list) {
  return json::write_text(list);
}

json::Result<std::vector<AiConversationMessage>> AiConversationMessage::list_from_json(
    std::string_view text) {
  return json::read_text<std::vector<AiConversationMessage>>(text);
}

std::string AiConversationMessage::serialize() const { return json::write_text(*this); }

std::string AiConversationMessage::serialize_list(const std::vector<AiConversationMessage>& list) {
  return json::write_text(list);
}

AiConversationSummary AiConversationSummary::of(const AiConversation& conversation) {
  return AiConversationSummary{conversation.id, conversation.title, conversation.updated_at,
                               conversation.message_count};
}

}  // namespace tvl_models
