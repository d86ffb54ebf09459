#include "tvl_models/ai_conversation.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

using C = AiConversation;
constexpr auto kConversationSchema = json::schema<C>(
    "AiConversation",
    json::required("id", &C::id),
    json::required("title", &C::title),
    json::required("created_at", &C::created_at),
    json::required("updated_at", &C::updated_at),
    json::required("message_count", &C::message_count),
    json::required("is_archived", &C::is_archived));

using A = AiMessageAttachment;
constexpr auto kAttachmentSchema = json::schema<A>(
    "AiMessageAttachment",
    json::required("path", &A::path),
    json::defaulted("mime", &A::mime),
    json::defaulted("name", &A::name),
    json::defaulted("thumb", &A::thumb));

using M = AiConversationMessage;
constexpr auto kMessageSchema = json::schema<M>(
    "AiConversationMessage",
    json::required("id", &M::id),
    json::required("conversation_id", &M::conversation_id),
    json::required("role", &M::role),
    json::required("content", &M::content),
    json::optional("skill_id", &M::skill_id),
    json::required("created_at", &M::created_at),
    json::defaulted("attachments", &M::attachments));

using S = AiConversationSummary;
constexpr auto kSummarySchema = json::schema<S>(
    "AiConversationSummary",
    json::required("id", &S::id),
    json::required("title", &S::title),
    json::required("updated_at", &S::updated_at),
    json::required("message_count", &S::message_count));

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
