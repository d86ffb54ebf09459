// The chat's tools on a real store: what is offered, the group that is
// found rather than made twice, the events and details of each call, and
// the cache that answers a repeated call.
#include "tavrel_lib/ai/chat_tools.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "tvl_mcp/catalogue.h"

namespace tavrel_lib::ai {
namespace {

using nlohmann::json;

class ChatTools : public testing::ChatTest {
 protected:
  std::shared_ptr<tvl_mcp::hooks::McpHost> host_ = std::make_shared<tvl_mcp::hooks::NoopHost>();

  std::string run(const std::string& name, const std::string& arguments, ToolResultCache& cache) {
    return execute_named_tool(*db_, host_, name, arguments, cache,
                              [this](const auto& e) { events_.push_back(e); }, "r");
  }
};

TEST_F(ChatTools, TheFourteenOfferedInCatalogueOrder) {
  std::vector<std::string> names;
  for (const auto& tool : tools_for_ai_chat()) names.push_back(tool["function"]["name"]);
  EXPECT_EQ(names, std::vector<std::string>(tvl_mcp::kChatToolNames.begin(), tvl_mcp::kChatToolNames.end()));
  const json catalogue = json::array({json{{"function", {{"name", "LIST_GROUPS"}}}},
                                      json{{"function", {{"name", 3}}}}, json{{"type", "function"}},
                                      json{{"function", {{"name", "list_groups"}, {"x", 1}}}}});
  EXPECT_EQ(filter_chat_tools(catalogue), json::array({catalogue[3]}));
}

TEST_F(ChatTools, AnExistingGroupIsAnsweredNotMadeAgain) {
  auto work = db_->create_group("Work", root_);
  ASSERT_TRUE(work.has_value());
  auto sub = db_->create_group("Sub", work->key);
  ASSERT_TRUE(sub.has_value());
  ToolResultCache cache;
  const auto found = json::parse(run("create_group", R"({"title":"  Work "})", cache));
  EXPECT_EQ(found, (json{{"alreadyExisted", true}, {"key", work->key}, {"superKey", root_}, {"title", "Work"}}));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1], (tvl_models::AiChatToolEvent{"r", "create_group", "ok", "Work", true}));

  const auto under = json::parse(run("create_group", json{{"title", "Sub"}, {"parent_key", work->key}}.dump(), cache));
  EXPECT_EQ(under["key"], sub->key);
  // Letter case counts: "work" is a new group, and its event says nothing
  // of an existing one.
  const auto fresh = json::parse(run("create_group", R"({"title":"work"})", cache));
  EXPECT_FALSE(fresh.contains("alreadyExisted"));
  EXPECT_NE(fresh["key"], work->key);
  EXPECT_EQ(events_.back().existed, std::nullopt);
  const auto groups = db_->get_groups();
  EXPECT_EQ(groups->size(), 4u);  // root, Work, Sub, work
}

TEST_F(ChatTools, EventsAndDetailsOfFinishedCalls) {
  ToolResultCache cache;
  EXPECT_EQ(json::parse(run("delete_snippet", "{}", cache)), (json{{"error", "Unknown tool: delete_snippet"}}));
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0], (tvl_models::AiChatToolEvent{"r", "delete_snippet", "running", std::nullopt, std::nullopt}));
  EXPECT_EQ(events_[1].status, "error");
  EXPECT_EQ(events_[1].detail, "Unknown tool: delete_snippet");

  struct Case {
    std::string name;
    std::string content;
    bool is_error;
    std::optional<std::string> want;
  };
  const std::string long_error(500, 'e');
  const Case cases[] = {
      {"x", json{{"error", long_error}}.dump(), true, std::string(160, 'e')},
      {"x", "not json at all", true, "not json at all"},
      {"list_groups", R"({"groups":[1,2,3]})", false, "3"},
      {"find_groups_by_title", R"({"groups":[]})", false, "0"},
      {"list_snippets", R"({"groups":[1]})", false, std::nullopt},
      {"create_snippet", R"({"title":"T"})", false, "T"},
      {"get_snippet", R"({"key":"k"})", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_event_detail(c.name, c.content, c.is_error), c.want) << c.name << " " << c.content;
}

TEST_F(ChatTools, ARepeatedSuccessComesFromTheCacheAFailureRunsAgain) {
  ToolResultCache cache;
  const auto first = run("create_snippet", R"({"description":"D","files":[{"filename":"a.txt","content":"x"}]})", cache);
  const auto again = run("create_snippet", R"( { "files" : [ {"content":"x", "filename":"a.txt"} ], "description":"D" } )", cache);
  EXPECT_EQ(again, first);
  EXPECT_EQ(events_.size(), 2u);  // the second call sent none
  EXPECT_EQ(db_->get_snippets()->size(), 1u);

  events_.clear();
  const auto failed = run("clipboard_search", R"({"query":"  "})", cache);
  EXPECT_EQ(json::parse(failed)["error"], "query must not be empty");
  EXPECT_EQ(run("clipboard_search", R"({"query":"  "})", cache), failed);
  EXPECT_EQ(events_.size(), 4u);  // both calls ran

  // Not JSON: the key is the trimmed word, and the tool is handed null.
  EXPECT_EQ(ToolResultCache::canonical_arguments("  word \n"), "word");
  EXPECT_EQ(ToolResultCache::canonical_arguments(R"({ "b":1, "a":[ 2 ] })"), R"({"a":[2],"b":1})");
}

}  // namespace
}  // namespace tavrel_lib::ai
