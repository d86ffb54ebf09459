// The changes made whole: a snippet changed in several parts, and a new
// snippet made at its place with its group and plug-in options, each in one
// batch, so that a part that fails leaves none of the others behind; and in
// a sync account they mark the records as their single-part forms do.

#include <gtest/gtest.h>

#include <algorithm>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

using SnippetBatchTest = LibraryTest;

constexpr std::string_view kRawOne =
    R"({"description":"new","files":[{"filename":"a.html","content":"<p>","env":"plain","abbr":""},)"
    R"({"filename":"b.js","content":"x","env":"plain","abbr":""}],"public":false})";

bool has_trigger(const Database& db, std::string_view abbr) {
  const TriggerList list = db.get_triggers();
  return std::ranges::any_of(*list, [&](const TriggerEntry& e) { return e.abbr() == abbr; });
}

TEST_F(SnippetBatchTest, ChangeInPartsAppliesAllInASyncAccount) {
  use_settings("github");
  const std::string target = add_group("Target", root_);
  const Snippet s = add_snippet(root_, "old", {"old1"});
  ok(db_->update_snippet_flag(s.key, tvl_models::kSnippetInStep));
  advance(std::chrono::seconds(5));

  SnippetChange change{.description = "renamed", .files = std::vector{file_input("new1", "fresh")}, .group_key = target};
  const Snippet changed = ok(db_->change_snippet(s.key, change)).value();
  EXPECT_EQ(changed.description, "renamed");
  EXPECT_EQ(changed.super_key, target);
  ASSERT_EQ(changed.files.size(), 1u);
  EXPECT_EQ(file(changed.files[0])->content, "fresh");

  const Snippet raw = snippet_raw(s.key).value();
  EXPECT_EQ(raw.flag, tvl_models::kSnippetChangedLocally);
  EXPECT_EQ(raw.updated_at, "2024-05-06T07:08:14+00:00");
  // The old file waits, not valid, for the gist sync to remove it.
  EXPECT_EQ(file(s.files[0])->valid, 0);
  EXPECT_EQ(std::ranges::count(group(target).children, s.key), 1);
  EXPECT_EQ(std::ranges::count(group(root_).children, s.key), 0);
  EXPECT_TRUE(has_trigger(*db_, "new1"));
  EXPECT_FALSE(has_trigger(*db_, "old1"));
  EXPECT_EQ(ok(db_->change_snippet("snippet_id_none", change)), std::nullopt);
}

TEST_F(SnippetBatchTest, AFailingPartLeavesEveryPartUndone) {
  const Snippet s = add_snippet(root_, "old", {"old1"});
  const Snippet other = add_snippet(root_, "other", {"o"});
  const Snippet before = snippet_raw(s.key).value();
  // A key that names no group, and one that names a record of another kind.
  for (const std::string& target : {std::string("group_id_none"), other.files[0]}) {
    SnippetChange change{.description = "renamed", .files = std::vector{file_input("new1", "fresh")},
                         .group_key = target};
    EXPECT_FALSE(db_->change_snippet(s.key, change).has_value()) << target;
    EXPECT_EQ(snippet_raw(s.key), before) << target;
    EXPECT_EQ(file(s.files[0])->content, "text of old1") << target;
    EXPECT_TRUE(has_trigger(*db_, "old1")) << target;
    EXPECT_EQ(count("file_id_"), 2u) << target;
  }
}

TEST_F(SnippetBatchTest, MadeAtTheMcpGroupWithItsPluginOptions) {
  // A text the store cannot read: the group it would have gone to is not made.
  EXPECT_FALSE(db_->create_snippet_at({}, "not json").has_value());
  EXPECT_EQ(group(root_).children.size(), 0u);
  EXPECT_EQ(ok(db_->get_config()).mcp_plugins_group_key, std::nullopt);

  const Snippet plugin = ok(db_->create_snippet_at({.plugin = NewPlugin{.entry_position = 1}}, kRawOne));
  const std::string mcp = ok(db_->get_or_create_mcp_group());
  EXPECT_EQ(plugin.super_key, mcp);
  EXPECT_EQ(ok(db_->get_config()).mcp_plugins_group_key, mcp);
  EXPECT_EQ(group(mcp).title, "MCP Plugins");
  const Snippet raw = snippet_raw(plugin.key).value();
  EXPECT_EQ(raw.plugin_mode, true);
  EXPECT_EQ(raw.plugin_entry, raw.files.at(1));

  const struct {
    std::optional<std::size_t> position;
    bool with_files;
    std::string entry;  // "first" for the first key
  } cases[] = {{std::nullopt, true, "first"}, {7, true, "first"}, {0, false, ""}};
  for (const auto& c : cases) {
    const std::string text = c.with_files ? std::string(kRawOne) : R"({"description":"d","files":[],"public":false})";
    const Snippet made = ok(db_->create_snippet_at({.plugin = NewPlugin{.entry_position = c.position}}, text));
    EXPECT_EQ(made.super_key, mcp);
    const Snippet stored = snippet_raw(made.key).value();
    EXPECT_EQ(stored.plugin_entry, c.entry == "first" ? stored.files.at(0) : c.entry);
  }
  // Not a plug-in, in a group named.
  const Snippet plain = ok(db_->create_snippet_at({.group_key = root_}, kRawOne));
  EXPECT_EQ(plain.super_key, root_);
  EXPECT_EQ(snippet_raw(plain.key)->plugin_mode, std::nullopt);
  EXPECT_EQ(group(root_).children.size(), 2u);  // the MCP group and this snippet
}

}  // namespace
}  // namespace tvl_db
