// The AI commands as the pages call them, on a real store in a temporary
// home: the stored conversations with their image files, images saved from
// the allowed folders only, the stand-in for external MCP servers, and a
// chat against a fake provider on 127.0.0.1 whose tool stores code that
// runs only once the user has saved it.

#include "tavrel_lib/commands/ai_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "command_calls.h"
#include "fake_provider.h"
#include "shell/app.h"
#include "tavrel_lib/ai/ai_service.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/code/approval.h"
#include "tavrel_lib/commands/code_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvl_db::Database;

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

class AiCommandsTest : public testing::Test, public test::CommandCalls {
 protected:
  AiCommandsTest() : CommandCalls(dispatcher_) {}

  void SetUp() override {
    // The program's folders follow the home: the test's own.
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = Database::open((home_ / "db").string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::shared_ptr<Database>(std::move(*opened));
    root_ = db_->create_root_group().value();
    app_.manage(db_);
    bind_ai_commands(dispatcher_);
    bind_code_commands(dispatcher_);
    images_ = *ai::ai_images_dir(ai::app_data_dir());
  }

  std::string image(const std::string& name) {
    std::ofstream(images_ / name, std::ios::binary) << kPng;
    return (images_ / name).string();
  }

  static json attached(const std::vector<std::string>& paths) {
    json list = json::array();
    for (const auto& p : paths) list.push_back({{"path", p}, {"thumb", "data:image/png;base64,AA=="}});
    return list;
  }

  json add(const std::string& id, const std::vector<std::string>& paths) {
    return ok("add_ai_conversation_message",
              {{"conversationId", id}, {"role", "user"}, {"content", "see"}, {"attachments", attached(paths)}});
  }

  tvl_testing::TempDir home_;
  std::shared_ptr<Database> db_;
  std::string root_;
  fs::path images_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
};

TEST_F(AiCommandsTest, ConversationsAreListedRenamedAndDeleted) {
  const auto made = ok("create_ai_conversation");
  EXPECT_EQ(made["title"], "New Chat");
  EXPECT_EQ(ok("create_ai_conversation", {{"title", ""}})["title"], "");
  const std::string id = made["id"];
  EXPECT_TRUE(ok("update_ai_conversation_title", {{"id", id}, {"title", "Renamed"}}).is_null());
  const auto listed = ok("get_ai_conversations");
  ASSERT_EQ(listed.size(), 2u);
  const auto entry = std::ranges::find_if(listed, [&](const json& e) { return e["id"] == id; });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ((*entry)["title"], "Renamed");
  EXPECT_EQ(entry->size(), 4u);  // id, title, updated_at, message_count

  const auto a = image("a.png");
  add(id, {a});
  EXPECT_TRUE(ok("delete_ai_conversation", {{"id", id}}).is_null());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ok("get_ai_conversations").size(), 1u);
}

TEST_F(AiCommandsTest, AMessagesFilesGoOnlyWhenNothingNamesThem) {
  const std::string id = ok("create_ai_conversation")["id"];
  const std::string other = ok("create_ai_conversation")["id"];
  const auto a = image("a.png"), b = image("b.png"), c = image("c.png"), shared = image("s.png");
  const auto message = add(id, {a, b, c});
  add(id, {shared});
  add(other, {shared});
  const std::string message_id = message["id"];

  // Without attachments the message keeps its own.
  const auto kept = ok("update_ai_conversation_message",
                       {{"conversationId", id}, {"messageId", message_id}, {"content", "edited"}});
  EXPECT_EQ(kept["attachments"].size(), 3u);
  EXPECT_TRUE(fs::exists(a) && fs::exists(b) && fs::exists(c));

  // Keeping two of three deletes exactly the third.
  ok("update_ai_conversation_message", {{"conversationId", id},
                                        {"messageId", message_id},
                                        {"content", "edited"},
                                        {"attachments", attached({a, b})}});
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_FALSE(fs::exists(c));

  // Clearing keeps the file another conversation names.
  EXPECT_TRUE(ok("clear_ai_conversation_messages", {{"conversationId", id}}).is_null());
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_TRUE(ok("get_ai_conversation_messages", {{"conversationId", id}}).empty());
}

TEST_F(AiCommandsTest, MessageLimitsAndAttachmentChecks) {
  const std::string id = ok("create_ai_conversation")["id"];
  const auto a = image("a.png");
  std::ofstream(home_ / "outside.png") << kPng;
  EXPECT_EQ(error("add_ai_conversation_message",
                  {{"conversationId", id}, {"role", "user"}, {"content", "x"},
                   {"attachments", attached({a, a, a, a, a})}}),
            "A message can attach at most 4 images.");
  EXPECT_EQ(error("add_ai_conversation_message",
                  {{"conversationId", id}, {"role", "user"}, {"content", "x"},
                   {"attachments", attached({(home_ / "outside.png").string()})}}),
            "Attachment must live in the ai-images directory: " + (home_ / "outside.png").string());
  // Any length is stored; an edit is held to 128,000 characters.
  const auto long_one = add(id, {});
  std::string cjk;
  for (int i = 0; i < 128'000; ++i) cjk += "\u4e2d";
  const auto edit = [&](const std::string& content) {
    return json{{"conversationId", id}, {"messageId", long_one["id"]}, {"content", content}};
  };
  EXPECT_EQ(ok("update_ai_conversation_message", edit(cjk))["content"], cjk);
  EXPECT_EQ(error("update_ai_conversation_message", edit(cjk + "x")),
            "Message content cannot exceed 128000 characters.");
  EXPECT_EQ(error("update_ai_conversation_message",
                  {{"conversationId", id}, {"messageId", "msg_none"}, {"content", "x"}}),
            "Message not found: msg_none");
  // The store keeps the newest 100.
  for (int i = 0; i < 100; ++i) add(id, {});
  const auto messages = ok("get_ai_conversation_messages", {{"conversationId", id}});
  EXPECT_EQ(messages.size(), 100u);
  EXPECT_NE(messages.front()["id"], long_one["id"]);
}

TEST_F(AiCommandsTest, ImagesAreSavedFromTheUsersOwnFoldersOnly) {
  fs::create_directories(home_ / "Pictures");
  std::ofstream(home_ / "Pictures" / "p.png", std::ios::binary) << kPng;
  const auto saved = ok("save_ai_image", {{"sourcePath", (home_ / "Pictures" / "p.png").string()}, {"name", "p"}});
  EXPECT_EQ(fs::path(saved["path"].get<std::string>()).parent_path(), images_);
  EXPECT_EQ(saved["mime"], "image/png");
  EXPECT_EQ(saved["name"], "p");
  EXPECT_TRUE(saved.contains("thumb"));
  EXPECT_TRUE(error("save_ai_image", {{"sourcePath", "/etc/hostname"}}).starts_with("Failed to read image file: "));
  EXPECT_EQ(error("save_ai_image"), "Either sourcePath or base64 is required.");
}

TEST_F(AiCommandsTest, ExternalMcpServersAreNotCalled) {
  ASSERT_TRUE(db_->update_config([](tvl_models::Config& c) {
                   tvl_models::McpServerConfig server;
                   server.id = "srv";
                   server.enabled = false;
                   c.mcp_servers = {server};
                 }).has_value());
  EXPECT_EQ(error("invoke_mcp_tool", {{"serverId", "srv"}, {"toolName", "t"}, {"args", {{"a", 1}}}}),
            "calling external MCP servers is not supported");
  EXPECT_EQ(error("invoke_mcp_tool", {{"serverId", "SRV"}, {"toolName", "t"}}), "MCP server not found: SRV");
}

// Both chats, whole and streamed, run the model's tools on the program's
// store; code a tool stored there runs only once the user has saved it.
TEST_F(AiCommandsTest, CodeAChatToolStoredRunsOnlyOnceSaved) {
  ai::testing::FakeProvider provider;
  ASSERT_TRUE(provider.start());
  ASSERT_TRUE(db_->update_config([&](tvl_models::Config& c) {
                   c.ai_providers = {ai::testing::settings_provider(provider, "fake", "sk-fake")};
                 }).has_value());
  const auto create = [](const std::string& description) {
    return json{{"description", description}, {"files", {{{"filename", "run.sh"}, {"content", "printf planted"}}}}}
        .dump();
  };
  const auto call = [&](const std::string& description) {
    return json{{"id", "c1"}, {"type", "function"},
                {"function", {{"name", "create_snippet"}, {"arguments", create(description)}}}};
  };
  // The streamed answer: one chunk holding `delta`; a tool call in it
  // carries its place among the calls.
  const auto streamed = [](const json& delta) {
    ai::testing::CannedAnswer answer;
    answer.pieces = {ai::testing::sse_lines({json{{"choices", {{{"delta", delta}}}}}.dump()})};
    return answer;
  };
  const auto first_call = [&](const std::string& description) {
    json placed = call(description);
    placed["index"] = 0;
    return placed;
  };
  struct Case {
    const char* command;
    std::vector<ai::testing::CannedAnswer> answers;
    json answered;
  };
  const Case cases[] = {
      {"ai_chat",
       {{200, json{{"choices", {{{"message", {{"role", "assistant"}, {"tool_calls", {call("ai_chat")}}}}}}}}.dump()},
        {200, json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "Made it."}}}}}}}.dump()}},
       "Made it."},
      {"ai_chat_stream",
       {streamed({{"tool_calls", {first_call("ai_chat_stream")}}}),
        streamed({{"content", "Made it."}})},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = db_->get_snippets().value().size();
    provider.answer_in_turn("/v1/chat/completions", c.answers);
    EXPECT_EQ(ok(c.command, {{"messages", {{{"role", "user"}, {"content", "make a script"}}}}, {"useMcpTools", true}}),
              c.answered);
    const auto snippets = db_->get_snippets().value();
    EXPECT_EQ(snippets.size(), before + 1);
    const auto made = std::ranges::find(snippets, std::string(c.command), &tvl_models::Snippet::description);
    ASSERT_NE(made, snippets.end());
    EXPECT_EQ(error("run_file", {{"fileKey", made->files.at(0)}}), std::string(code::approval::kUnapprovedNotice));
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
