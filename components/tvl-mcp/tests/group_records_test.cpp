// The group tools' and the plug-in list's records, over a real store's
// group tree.

#include "tvl_mcp/group_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_store.h"
#include "tvl_mcp/mcp_files.h"

namespace tvl_mcp {
namespace {

using nlohmann::json;

class GroupRecords : public testing::TempStore {
 protected:
  std::string group(const std::string& title, const std::string& parent) {
    auto made = db_->create_group(title, parent);
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made.has_value() ? made->key : std::string();
  }
  void snippet_in(const std::string& group_key) {
    auto made = db_->create_snippet(group_key,
                                    new_snippet_text("s", raw_files_from_mcp_files({{"a", "b"}})));
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }
};

TEST_F(GroupRecords, SummariesInTheStoresOrderWithRootAndCounts) {
  const std::string work = group("Work", root_);
  const std::string mail = group("Work", work);
  snippet_in(work);
  snippet_in(work);
  snippet_in(root_);
  auto groups = db_->get_groups();
  ASSERT_TRUE(groups.has_value());

  const json summaries = group_summaries(*groups);
  ASSERT_EQ(summaries.size(), 3u);
  // Each group before its sub-groups, the root last; the counts are of
  // direct snippets only, a sub-group's key not counted.
  EXPECT_EQ(summaries[0].dump(), R"({"description":"","isRoot":false,"key":")" + work +
                                     R"(","prefix":"","snippetCount":2,"superKey":")" + root_ +
                                     R"(","title":"Work"})");
  EXPECT_EQ(summaries[1]["key"], mail);
  EXPECT_EQ(summaries[1]["snippetCount"], 0);
  EXPECT_EQ(summaries[1]["isRoot"], false);
  EXPECT_EQ(summaries[2]["key"], root_);
  EXPECT_EQ(summaries[2]["isRoot"], true);
  EXPECT_EQ(summaries[2]["snippetCount"], 1);

  // Two groups titled alike under different parents, in list order, without isRoot.
  const json found = groups_with_title(*groups, "Work");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["key"], work);
  EXPECT_EQ(found[1]["key"], mail);
  EXPECT_FALSE(found[0].contains("isRoot"));
  for (const char* other : {"work", "Work projects", " Work", ""}) {
    EXPECT_EQ(groups_with_title(*groups, other).size(), 0u) << other;
  }
}

TEST(GroupRecordsPure, PrefixTestsCompareBytes) {
  tvl_models::Group g;
  g.key = "group_root_id_";  // exactly the prefix: an account named by the empty id
  g.children = {"snippet_id_", "snippet_id", "Snippet_id_1", "group_id_x", "snippet_id_2"};
  tvl_models::Group h;
  h.key = "group_root_i";
  const json out = group_summaries({g, h});
  EXPECT_EQ(out[0]["isRoot"], true);
  EXPECT_EQ(out[0]["snippetCount"], 2);
  EXPECT_EQ(out[1]["isRoot"], false);
  EXPECT_EQ(group_summaries({}).dump(), "[]");
}

TEST(GroupRecordsPure, PluginSummaries) {
  auto snippet = [](std::string key, std::string group, std::optional<bool> mode) {
    tvl_models::Snippet s;
    s.key = std::move(key);
    s.super_key = std::move(group);
    s.description = "Clock";
    s.plugin_mode = mode;
    return s;
  };
  const std::vector<tvl_models::Snippet> snippets = {
      snippet("snippet_id_a", "group_id_1", true), snippet("snippet_id_b", "group_id_1", false),
      snippet("snippet_id_c", "group_id_1", std::nullopt),
      snippet("snippet_id_d", "group_id_2", true)};
  EXPECT_EQ(plugin_summaries(snippets, std::nullopt).dump(),
            R"([{"description":"Clock","snippetKey":"snippet_id_a","title":"Clock"},)"
            R"({"description":"Clock","snippetKey":"snippet_id_d","title":"Clock"}])");
  EXPECT_EQ(plugin_summaries(snippets, "group_id_2").size(), 1u);
  EXPECT_EQ(plugin_summaries(snippets, "group_id_3").dump(), "[]");
}

}  // namespace
}  // namespace tvl_mcp
