// AI conversations and the sync log on a real store.

#include <gtest/gtest.h>

#include <fstream>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

using AiConversationTest = LibraryTest;

TEST_F(AiConversationTest, ListOrderAndIdsInOneMillisecond) {
  // The test clock stands still: every id is made in the same millisecond.
  const auto first = ok(db_->create_ai_conversation(std::nullopt));
  const auto second = ok(db_->create_ai_conversation(std::string("Two")));
  const auto third = ok(db_->create_ai_conversation(std::string("")));
  EXPECT_EQ(first.title, "New Chat");
  EXPECT_EQ(third.title, "");
  EXPECT_TRUE(first.id.starts_with("conv_"));
  EXPECT_EQ(first.id.find_first_not_of("0123456789", 5), std::string::npos);
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(second.id, third.id);
  EXPECT_EQ(first.message_count, 0);
  EXPECT_FALSE(first.is_archived);

  advance(std::chrono::milliseconds(5));
  ok(db_->update_ai_conversation_title(first.id, "First"));
  const auto list = ok(db_->get_ai_conversations());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, first.id);
  EXPECT_EQ(list[0].title, "First");
  EXPECT_EQ(list[1].id, second.id);
  EXPECT_EQ(list[2].id, third.id);

  // Archived conversations are not listed but stay usable.
  auto archived = first;
  archived.is_archived = true;
  ok(db_->put("ai_conversation_list", AiConversation::serialize_list({archived})));
  EXPECT_TRUE(ok(db_->get_ai_conversations()).empty());
  ok(db_->delete_ai_conversation(first.id));
  ok(db_->delete_ai_conversation("conv_404"));
  EXPECT_EQ(ok(db_->get("ai_conversation_list")), "[]");
}

TEST_F(AiConversationTest, TheHundredAndFirstMessage) {
  const auto conv = ok(db_->create_ai_conversation(std::nullopt));
  std::vector<std::string> ids;
  for (int i = 0; i < 101; ++i) {
    ids.push_back(ok(db_->add_ai_conversation_message(conv.id, "user", "m" + std::to_string(i),
                                                      std::nullopt, std::nullopt))
                      .id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 101u);
  const auto messages = ok(db_->get_ai_conversation_messages(conv.id));
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.front().content, "m1");
  EXPECT_EQ(messages.back().content, "m100");
  EXPECT_EQ(ok(db_->get_ai_conversations())[0].message_count, 100);

  auto missing = db_->update_ai_conversation_message(conv.id, "msg_1", "x", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Message not found: msg_1");
  advance(std::chrono::seconds(1));
  const auto edited =
      ok(db_->update_ai_conversation_message(conv.id, ids[50], "edited", std::nullopt));
  EXPECT_EQ(edited.content, "edited");
  EXPECT_EQ(ok(db_->get_ai_conversations())[0].updated_at, conv.updated_at);

  ok(db_->clear_ai_conversation_messages(conv.id));
  EXPECT_TRUE(ok(db_->get_ai_conversation_messages(conv.id)).empty());
  const auto cleared = ok(db_->get_ai_conversations())[0];
  EXPECT_EQ(cleared.message_count, 0);
  EXPECT_EQ(cleared.updated_at, conv.updated_at + 1000);

  // Messages of a conversation without a header are kept all the same.
  ok(db_->add_ai_conversation_message("conv_1", "user", "x", std::nullopt, std::nullopt));
  EXPECT_EQ(ok(db_->get_ai_conversation_messages("conv_1")).size(), 1u);
}

TEST_F(AiConversationTest, AnUnreadableListIsAnErrorAndStays) {
  ok(db_->create_ai_conversation(std::nullopt));
  ok(db_->put("ai_conversation_list", "[{\"id\":"));
  EXPECT_FALSE(db_->get_ai_conversations());
  EXPECT_FALSE(db_->create_ai_conversation(std::nullopt));
  EXPECT_FALSE(db_->delete_ai_conversation("conv_1"));
  EXPECT_EQ(ok(db_->get("ai_conversation_list")), "[{\"id\":");

  ok(db_->put("ai_msg:conv_9", "{}"));
  EXPECT_FALSE(db_->add_ai_conversation_message("conv_9", "user", "x", std::nullopt, std::nullopt));
  EXPECT_EQ(ok(db_->get("ai_msg:conv_9")), "{}");
}

TEST_F(AiConversationTest, DeletingRemovesAttachmentsOnlyInsideTheImageFolder) {
  const auto images = dir_.path() / "ai_images";
  std::filesystem::create_directories(images);
  const auto inside = images / "a.png";
  const auto outside = dir_.path() / "keep.png";
  for (const auto& p : {inside, outside}) std::ofstream(p) << "x";
  const auto conv = ok(db_->create_ai_conversation(std::nullopt));
  ok(db_->add_ai_conversation_message(
      conv.id, "user", "look", std::nullopt,
      std::vector<AiMessageAttachment>{{.path = inside.string()},
                                       {.path = outside.string()},
                                       {.path = (images / ".." / "keep.png").string()}}));
  ok(db_->delete_ai_conversation(conv.id, images));
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(present("ai_conv:" + conv.id));
  EXPECT_FALSE(present("ai_msg:" + conv.id));
}

using SyncLogTest = LibraryTest;

TEST_F(SyncLogTest, TheHundredAndFirstEntryRemovesTheOldest) {
  std::string oldest;
  for (int i = 0; i < 100; ++i) {
    advance(std::chrono::milliseconds(1));
    const auto entry = ok(db_->add_sync_log("sync", "success", "run", std::nullopt));
    if (i == 0) oldest = entry.id;
    EXPECT_TRUE(entry.id.starts_with("sync_log_"));
    EXPECT_TRUE(present(entry.id));
  }
  EXPECT_EQ(ok(db_->get_sync_logs()).size(), 100u);
  ok(db_->put("sync_log_zzz", "not a log"));
  advance(std::chrono::milliseconds(1));
  const auto newest =
      ok(db_->add_sync_log("sync", "error", "late", SyncLogDetails{.created = 1, .failed = 2}));
  const auto logs = ok(db_->get_sync_logs());
  ASSERT_EQ(logs.size(), 100u);
  EXPECT_EQ(logs[0], newest);
  EXPECT_FALSE(present(oldest));
  EXPECT_TRUE(present("sync_log_zzz"));
  EXPECT_EQ(ok(db_->get_recent_sync_logs(0)).size(), 0u);
  EXPECT_EQ(ok(db_->get_recent_sync_logs(5)).size(), 5u);
  ok(db_->clear_sync_logs());
  EXPECT_EQ(count("sync_log_"), 0u);
}

TEST_F(SyncLogTest, EqualTimesListInKeyOrder) {
  ok(db_->put("sync_log_b", SyncLog{.id = "sync_log_b", .timestamp = 5}.serialize()));
  ok(db_->put("sync_log_a", SyncLog{.id = "sync_log_a", .timestamp = 5}.serialize()));
  ok(db_->put("sync_log_c", SyncLog{.id = "sync_log_c", .timestamp = 9}.serialize()));
  const auto logs = ok(db_->get_recent_sync_logs(5));
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].id, "sync_log_c");
  EXPECT_EQ(logs[1].id, "sync_log_a");
  EXPECT_EQ(logs[2].id, "sync_log_b");
}

}  // namespace
}  // namespace tvl_db
