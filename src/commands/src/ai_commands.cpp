#include "tavrel_lib/commands/ai_commands.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "store_concern.h"
#include "tavrel_lib/ai/ai_service.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/ai/models.h"
#include "tavrel_lib/ai/stream.h"
#include "tavrel_lib/commands/bind.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/mcp/app_host.h"
#include "tavrel_lib/paths/paths.h"
#include "tvl_db/ai_conversations.h"
#include "tvl_mcp/tool_store.h"
#include "orvane_utils/text.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
using tvl_models::AiConversation;
using tvl_models::AiConversationMessage;
using tvl_models::AiConversationSummary;
using tvl_models::AiMessageAttachment;

constexpr std::string_view kMessageContentTooLong = "Message content cannot exceed 128000 characters.";

std::expected<fs::path, std::string> images_dir() { return ai::ai_images_dir(ai::app_data_dir()); }

// The folders an image may be attached from: the user's own files, the
// program's captures and its temporary folder.
std::vector<fs::path> image_source_dirs() {
  std::vector<fs::path> dirs;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') dirs.emplace_back(home);
  if (auto data = ai::app_data_dir()) dirs.push_back(*data / "captures");
  dirs.push_back(paths::get_app_temp_dir());
  return dirs;
}

ai::ChatEnvironment environment_of(shell::App& app, tvl_mcp::ToolStore store) {
  std::shared_ptr<tvl_mcp::hooks::McpHost> host;
  if (auto engine = app.state<keyboard::Engine>()) {
    host = mcp::make_app_host(app, *engine);
  } else {
    host = std::make_shared<tvl_mcp::hooks::NoopHost>();
  }
  std::function<bool()> cancelled;
  if (auto stop = app.state<ai::ChatStop>()) cancelled = [stop = *stop] { return stop->stopping(); };
  return {store, std::move(host), images_dir(), std::move(cancelled)};
}

std::expected<ai::ChatCall, std::string> chat_call(const nlohmann::json& messages,
                                                   std::optional<std::string> provider_id,
                                                   std::optional<bool> use_tools,
                                                   std::optional<std::string> skill_id,
                                                   std::optional<std::string> response_format,
                                                   const std::optional<std::string>& request_id) {
  auto list = ai::AiMessage::list_from_value(messages);
  if (!list) return std::unexpected(list.error().text());
  return ai::ChatCall{std::move(*list), std::move(provider_id), use_tools, std::move(skill_id),
                      std::move(response_format),
                      ai::chat_request_id(request_id ? std::optional<std::string_view>(*request_id)
                                                     : std::nullopt)};
}

// Deletes the files of `before` that no stored message names any more, in
// this conversation or another; when some conversation does not read,
// nothing: the file may be one of its images.
void delete_dropped_files(const tvl_db::AiConversations& db, const std::vector<AiConversationMessage>& before) {
  auto candidates = ai::collect_attachment_paths(before);
  if (candidates.empty()) return;
  auto conversations = db.get_ai_conversations();
  if (!conversations) return;
  std::vector<std::string> named;
  for (const auto& conversation : *conversations) {
    auto messages = db.get_ai_conversation_messages(conversation.id);
    if (!messages) return;
    for (auto& path : ai::collect_attachment_paths(*messages)) named.push_back(std::move(path));
  }
  std::erase_if(candidates, [&](const std::string& path) { return std::ranges::find(named, path) != named.end(); });
  if (candidates.empty()) return;
  if (auto dir = images_dir()) ai::delete_ai_image_files(candidates, *dir);
}

std::vector<AiConversationMessage> messages_or_none(const tvl_db::AiConversations& db, std::string_view id) {
  return db.get_ai_conversation_messages(id).value_or(std::vector<AiConversationMessage>{});
}

void bind_chat(Dispatcher& d) {
  must(bind_blocking_command(
      d, "ai_chat_stream", CommandKind::Async,
      [](shell::App* app, LibraryState library, ClipboardHistoryState clipboard, SettingsState settings,
         nlohmann::json messages, std::optional<std::string> provider_id, std::optional<bool> use_tools,
         std::optional<std::string> skill_id, std::optional<std::string> response_format,
         std::optional<std::string> request_id) -> std::expected<void, std::string> {
        auto call = chat_call(messages, std::move(provider_id), use_tools, std::move(skill_id),
                              std::move(response_format), request_id);
        if (!call) return std::unexpected(std::move(call.error()));
        const auto& id = call->request_id;
        return ai::ai_chat_stream(
            environment_of(*app, {*library, *clipboard, *settings}), *call,
            [app, &id](std::string_view text) {
              app->emit("ai-chat-chunk",
                        tvl_models::json::write_text(tvl_models::AiChatChunk{std::string(text), id}));
            },
            [app](const tvl_models::AiChatToolEvent& event) {
              app->emit("ai-chat-tool", tvl_models::json::write_text(event));
            });
      },
      AppHandle{}, kStoreLibrary, kStoreClipboardHistory, kStoreSettings,
      Arg<nlohmann::json, std::vector<ai::AiMessage>>{"messages"}, OptArg<std::string>{"providerId"},
      OptArg<bool>{"useMcpTools"}, OptArg<std::string>{"skillId"}, OptArg<std::string>{"responseFormat"},
      OptArg<std::string>{"requestId"}));

  // Whole answers wait as long as streamed ones: a task too, never the
  // main thread or a runtime worker while the provider and the tools work.
  must(bind_blocking_command(
      d, "ai_chat", CommandKind::Async,
      [](shell::App* app, LibraryState library, ClipboardHistoryState clipboard, SettingsState settings,
         nlohmann::json messages, std::optional<std::string> provider_id, std::optional<bool> use_tools,
         std::optional<std::string> skill_id, std::optional<std::string> response_format) -> TextAnswer {
        auto call = chat_call(messages, std::move(provider_id), use_tools, std::move(skill_id),
                              std::move(response_format), std::nullopt);
        if (!call) return std::unexpected(Refusal{std::move(call.error())});
        auto answer = ai::ai_chat(environment_of(*app, {*library, *clipboard, *settings}), *call);
        if (!answer) return std::unexpected(Refusal{std::move(answer.error())});
        return std::move(*answer);
      },
      AppHandle{}, kStoreLibrary, kStoreClipboardHistory, kStoreSettings,
      Arg<nlohmann::json, std::vector<ai::AiMessage>>{"messages"}, OptArg<std::string>{"providerId"},
      OptArg<bool>{"useMcpTools"}, OptArg<std::string>{"skillId"}, OptArg<std::string>{"responseFormat"}));

  must(bind_command(
      d, "invoke_mcp_tool", CommandKind::Sync,
      [](SettingsState db, std::string server_id, std::string,
         std::optional<nlohmann::json>) -> std::expected<void, std::string> {
        auto config = db->get_config();
        if (!config) return std::unexpected(config.error().text());
        const bool known = std::ranges::any_of(config->mcp_servers,
                                               [&](const auto& s) { return s.id == server_id; });
        if (!known) return std::unexpected("MCP server not found: " + server_id);
        return std::unexpected(std::string("calling external MCP servers is not supported"));
      },
      kStoreSettings, Arg<std::string>{"serverId"}, Arg<std::string>{"toolName"}, OptArg<nlohmann::json>{"args"}));

  must(bind_command(
      d, "save_ai_image", CommandKind::Sync,
      [](std::optional<std::string> base64, std::optional<std::string> source_path,
         std::optional<std::string> mime, std::optional<std::string> name) {
        return ai::save_ai_image({std::move(base64), std::move(source_path), std::move(mime), std::move(name)},
                                 images_dir(), image_source_dirs());
      },
      OptArg<std::string>{"base64"}, OptArg<std::string>{"sourcePath"}, OptArg<std::string>{"mime"},
      OptArg<std::string>{"name"}));
}

void bind_conversations(Dispatcher& d) {
  must(bind_command(
      d, "get_ai_conversations", CommandKind::Sync,
      [](AiConversationsState db) { return db->get_ai_conversations(); }, kStoreAiConversations));
  must(bind_command(
      d, "create_ai_conversation", CommandKind::Sync,
      [](AiConversationsState db, std::optional<std::string> title) {
        return db->create_ai_conversation(title);
      },
      kStoreAiConversations, OptArg<std::string>{"title"}));
  must(bind_command(
      d, "update_ai_conversation_title", CommandKind::Sync,
      [](AiConversationsState db, std::string id, std::string title) {
        return db->update_ai_conversation_title(id, title);
      },
      kStoreAiConversations, Arg<std::string>{"id"}, Arg<std::string>{"title"}));
  must(bind_command(
      d, "get_ai_conversation_messages", CommandKind::Sync,
      [](AiConversationsState db, std::string id) { return db->get_ai_conversation_messages(id); },
      kStoreAiConversations, Arg<std::string>{"conversationId"}));
  // A change that drops messages, then their files that nothing names.
  const auto dropping = [](tvl_db::DbResult<void> (tvl_db::AiConversations::*change)(
                               std::string_view, const std::optional<fs::path>&)) {
    return [change](AiConversationsState db, std::string id) -> std::expected<void, std::string> {
      const auto before = messages_or_none(*db, id);
      if (auto changed = ((*db).*change)(id, std::nullopt); !changed)
        return std::unexpected(changed.error().text());
      delete_dropped_files(*db, before);
      return {};
    };
  };
  must(bind_command(d, "delete_ai_conversation", CommandKind::Sync,
                    dropping(&tvl_db::AiConversations::delete_ai_conversation), kStoreAiConversations, Arg<std::string>{"id"}));
  must(bind_command(d, "clear_ai_conversation_messages", CommandKind::Sync,
                    dropping(&tvl_db::AiConversations::clear_ai_conversation_messages), kStoreAiConversations,
                    Arg<std::string>{"conversationId"}));
  must(bind_command(
      d, "add_ai_conversation_message", CommandKind::Sync,
      [](AiConversationsState db, std::string id, std::string role, std::string content,
         std::optional<std::string> skill_id,
         std::optional<std::vector<AiMessageAttachment>> attachments)
          -> std::expected<AiConversationMessage, std::string> {
        if (attachments) {
          if (auto refused = ai::validate_attachment_paths(*attachments, images_dir()))
            return std::unexpected(std::move(*refused));
        }
        auto added = db->add_ai_conversation_message(
            id, role, content, skill_id, attachments.value_or(std::vector<AiMessageAttachment>{}));
        if (!added) return std::unexpected(added.error().text());
        return std::move(*added);
      },
      kStoreAiConversations, Arg<std::string>{"conversationId"}, Arg<std::string>{"role"}, Arg<std::string>{"content"},
      OptArg<std::string>{"skillId"}, OptArg<std::vector<AiMessageAttachment>>{"attachments"}));
  must(bind_command(
      d, "update_ai_conversation_message", CommandKind::Sync,
      [](AiConversationsState db, std::string id, std::string message_id, std::string content,
         std::optional<std::vector<AiMessageAttachment>> attachments)
          -> std::expected<AiConversationMessage, std::string> {
        if (orvane_utils::text::char_count(content) > ai::kAiMessageMaxChars)
          return std::unexpected(std::string(kMessageContentTooLong));
        if (attachments) {
          if (auto refused = ai::validate_attachment_paths(*attachments, images_dir()))
            return std::unexpected(std::move(*refused));
        }
        const auto before = messages_or_none(*db, id);
        // Without `attachments` the message keeps its own: an edit of the
        // text must not lose its images.
        if (!attachments) {
          const auto found = std::ranges::find(before, message_id, &AiConversationMessage::id);
          if (found != before.end()) attachments = found->attachments;
        }
        auto updated = db->update_ai_conversation_message(id, message_id, content, attachments);
        if (!updated) return std::unexpected(updated.error().text());
        // A file goes only when no message of the conversation names it any
        // more; one read that fails deletes nothing.
        delete_dropped_files(*db, before);
        return std::move(*updated);
      },
      kStoreAiConversations, Arg<std::string>{"conversationId"}, Arg<std::string>{"messageId"}, Arg<std::string>{"content"},
      OptArg<std::vector<AiMessageAttachment>>{"attachments"}));
}

}  // namespace

void bind_ai_commands(Dispatcher& d) {
  must(bind_blocking_command(
      d, "list_ai_models", CommandKind::Async,
      [](std::string provider, std::optional<std::string> api_key,
         std::optional<std::string> endpoint)
          -> std::expected<std::vector<std::string>, std::string> {
        return ai::list_ai_models(provider, api_key, endpoint);
      },
      Arg<std::string>{"provider"}, OptArg<std::string>{"apiKey"},
      OptArg<std::string>{"endpoint"}));
  bind_chat(d);
  bind_conversations(d);
}

}  // namespace tavrel_lib::commands
