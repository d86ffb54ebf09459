#pragma once

// A chat against the fake provider: a real store on a temporary folder with
// its root group, the provider in the settings, an image store beside it,
// and the stand-by desktop host. Collects the chunks and tool events the
// chat sends.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/ai/stream.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::ai::testing {

inline constexpr const char* kChatPath = "/v1/chat/completions";

// A streamed chunk carrying `text`.
inline std::string text_chunk(const std::string& text) {
  return nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

// A whole answer with `content` and, when given, tool calls.
inline std::string whole_answer(const std::string& content,
                                const nlohmann::json& tool_calls = nullptr) {
  nlohmann::json message{{"role", "assistant"}, {"content", content}};
  if (!tool_calls.is_null()) message["tool_calls"] = tool_calls;
  return nlohmann::json{{"choices", {{{"message", message}}}}}.dump();
}

inline nlohmann::json tool_call(const std::string& id, const std::string& name,
                                const std::string& arguments) {
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(provider_.start());
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_ / "db").string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    auto root = db_->create_root_group();
    ASSERT_TRUE(root.has_value()) << root.error().text();
    root_ = *root;
    auto stored = db_->update_config([&](tvl_models::Config& config) {
      config.ai_providers = {settings_provider(provider_, "fake", "sk-fake")};
      config.ai_default_provider_id = "fake";
    });
    ASSERT_TRUE(stored.has_value()) << stored.error().text();
    images_ = *ai_images_dir(dir_ / "data");
  }

  ChatEnvironment environment() {
    return {*db_, std::make_shared<tvl_mcp::hooks::NoopHost>(), images_, {}};
  }

  static ChatCall ask(std::string question, std::optional<bool> tools = false) {
    ChatCall call;
    call.messages = {{"user", std::move(question), std::nullopt}};
    call.use_tools = tools;
    call.request_id = "r1";
    return call;
  }

  std::expected<void, std::string> stream(const ChatCall& call) {
    return ai_chat_stream(
        environment(), call,
        [this](std::string_view text) {
          std::lock_guard lock(mutex_);
          chunks_.emplace_back(text);
        },
        [this](const tvl_models::AiChatToolEvent& event) {
          std::lock_guard lock(mutex_);
          events_.push_back(event);
        });
  }

  std::string streamed_text() const {
    std::string all;
    for (const auto& chunk : chunks_) all += chunk;
    return all;
  }

  // The messages of the request the provider received `n`th.
  nlohmann::json sent_messages(std::size_t n) const {
    return nlohmann::json::parse(provider_.requests().at(n).body)["messages"];
  }

  tvl_testing::TempDir dir_;
  FakeProvider provider_;
  std::unique_ptr<tvl_db::Database> db_;
  std::string root_;
  std::filesystem::path images_;
  std::mutex mutex_;
  std::vector<std::string> chunks_;
  std::vector<tvl_models::AiChatToolEvent> events_;
};

}  // namespace tavrel_lib::ai::testing
