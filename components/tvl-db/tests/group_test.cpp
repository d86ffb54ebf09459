#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

using GroupTest = LibraryTest;

std::vector<std::string> keys_of(const std::vector<Group>& groups) {
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(g.key);
  return keys;
}

TEST_F(GroupTest, RootAndListingOrder) {
  EXPECT_EQ(root_, "group_root_id_local");
  EXPECT_EQ(ok(db_->create_root_group()), root_);  // exists: nothing written
  const Group root = group(root_);
  EXPECT_EQ(root.title, "Snippets");
  EXPECT_EQ(root.super_key, "");
  EXPECT_EQ(keys_of(ok(db_->get_groups())), std::vector<std::string>{root_});

  const auto a = add_group("A", root_);
  const auto b = add_group("B", a);
  EXPECT_EQ(keys_of(ok(db_->get_groups())), (std::vector<std::string>{a, b, root_}));
  const Group made = group(b);
  EXPECT_EQ(made.super_key, a);
  EXPECT_EQ(made.expand_in, (ExpandIn{"*", {}}));
  EXPECT_TRUE(made.sync_enabled);
  EXPECT_FALSE(made.trigger_keys.has_value());
}

// A store of `groups` groups under the root, each of `each` snippets whose
// descriptions are `size` characters, written in one change; in the order
// made, or `shuffled` among one another. The root's record is the last.
struct LargeTree {
  std::unique_ptr<Database> db;
  Group root;
};

LargeTree large_tree(const tvl_testing::TempDir& dir, int groups, int each, std::size_t size, bool shuffled) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  LargeTree tree{.db = ok(Database::open(dir.path().string(), options)), .root = {}};
  const std::string root_key = ok(tree.db->create_root_group());
  tree.root = ok(tree.db->get_group(root_key)).value();
  std::vector<KeyWrite> writes;
  for (int g = 0; g < groups; ++g) {
    Group group{.key = "group_id_" + std::to_string(g), .super_key = root_key, .title = "g" + std::to_string(g)};
    for (int i = 0; i < each; ++i) {
      const std::string n = std::to_string(g) + "_" + std::to_string(i);
      Snippet snippet{.key = "snippet_id_" + n, .super_key = group.key,
                      .description = "d" + n + std::string(size, 'x')};
      writes.push_back({snippet.key, snippet.serialize()});
      group.children.push_back(snippet.key);
    }
    writes.push_back({group.key, group.serialize()});
    tree.root.children.push_back(group.key);
  }
  if (shuffled) std::shuffle(writes.begin(), writes.end(), std::mt19937(3));
  writes.push_back({root_key, tree.root.serialize()});
  ok(tree.db->apply(writes));
  return tree;
}

// Reading a large tree (its groups' records all over the store's file)
// leaves none of the store's map resident after it, and reads the same
// each time.
TEST(GroupTreeRead, ALargeTreeGivesTheStoresPagesBackAfterIt) {
  tvl_testing::TempDir dir;
  constexpr int kGroups = 400;
  const LargeTree tree = large_tree(dir, kGroups, 30, 400, false);
  const auto& db = tree.db;
  const auto store_file = dir.path() / "data.mdb";
  const std::size_t store_kib = std::filesystem::file_size(store_file) / 1024;
  ASSERT_GE(store_kib, std::size_t{4096});

  ok(db->release_read_memory());
  const auto first = ok(db->get_groups());
  ASSERT_EQ(first.size(), std::size_t{kGroups + 1});
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), store_kib / 8) << "of " << store_kib << " KiB";
  const auto again = ok(db->get_groups());
  EXPECT_EQ(keys_of(again), keys_of(first));
  EXPECT_EQ(again.front().children, first.front().children);
}

// A large tree whose groups' records lie all over the store's file (written
// among many other records in one change, in no order) is read holding only
// a part of what reading every group maps in: its pages go back as it reads,
// not only after it.
TEST(GroupTreeRead, ALargeTreeGivesTheStoresPagesBackAsItReads) {
  tvl_testing::TempDir dir;
  constexpr int kGroups = 1200;
  auto [db, root] = large_tree(dir, kGroups, 10, 600, true);
  const auto store_file = dir.path() / "data.mdb";

  // What reading every group maps in.
  ok(db->release_read_memory());
  for (const auto& key : root.children) ASSERT_TRUE(ok(db->get_group(key)).has_value());
  const std::size_t every_group_kib = tvl_testing::present_kib_of_mapped(store_file);
  ASSERT_GE(every_group_kib, std::size_t{2048});

  std::size_t most_kib = 0;
  for (int read = 0; read < 3; ++read) {
    ok(db->release_read_memory());
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> most{0};
    std::thread looking([&] {
      while (reading) most = std::max(most.load(), tvl_testing::present_kib_of_mapped(store_file));
    });
    const auto groups = ok(db->get_groups());
    reading = false;
    looking.join();
    ASSERT_EQ(groups.size(), std::size_t{kGroups + 1});
    most_kib = std::max(most_kib, most.load());
  }
  EXPECT_LE(most_kib, every_group_kib / 2) << "of " << every_group_kib << " KiB";
}

TEST_F(GroupTest, CreateUnderMissingParentWritesNothing) {
  auto made = db_->create_group("X", "group_id_missing");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text(), "Not found: Parent group not found: group_id_missing");
  EXPECT_EQ(count("group_id_"), 0u);
}

TEST_F(GroupTest, MoveRefusals) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", a);
  const struct {
    std::string key, target, text;
  } cases[] = {
      {root_, a, "Invalid operation: Cannot move root group"},
      {a, a, "Invalid operation: Cannot move group to itself"},
      {a, b, "Invalid operation: Cannot move group to its descendant"},
      {b, "group_id_gone", "Not found: Target group group_id_gone not found"},
  };
  for (const auto& c : cases) {
    auto moved = db_->move_group(c.key, c.target);
    ASSERT_FALSE(moved.has_value()) << c.text;
    EXPECT_EQ(moved.error().text(), c.text);
  }
  EXPECT_EQ(ok(db_->move_group("group_id_gone", a)), std::nullopt);
  EXPECT_EQ(group(b).super_key, a);
}

TEST_F(GroupTest, MoveUpdatesBothSidesAndKeepsPlaceInOwnParent) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", root_);
  const auto c = add_group("C", root_);
  ok(db_->move_group(a, root_));
  EXPECT_EQ(group(root_).children, (std::vector<std::string>{a, b, c}));

  auto moved = ok(db_->move_group(a, c));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->super_key, c);
  EXPECT_EQ(group(root_).children, (std::vector<std::string>{b, c}));
  EXPECT_EQ(group(c).children, std::vector<std::string>{a});
  EXPECT_EQ(group(a).super_key, c);
}

TEST_F(GroupTest, DeleteRemovesSubtreeAndLeavesSharedKeys) {
  const auto a = add_group("A", root_);
  const auto sub = add_group("Sub", a);
  const auto s1 = add_snippet(a, "one");
  const auto s2 = add_snippet(sub, "two");
  const std::string shared = "shared_snippet_id_9_snippet_id_x";
  ok(db_->put(shared, "{}"));
  Group with_shared = group(a);
  with_shared.children.push_back(shared);
  ok(db_->put(a, with_shared.serialize()));
  ok(db_->create_file_version({s1.files[0], "v1", "manual"}));

  auto root_refused = db_->delete_group(root_);
  ASSERT_FALSE(root_refused.has_value());
  EXPECT_EQ(root_refused.error().text(), "Invalid operation: Cannot delete root group");

  ok(db_->delete_group(a));
  for (const auto& key : {a, sub, s1.key, s2.key, s1.files[0], s2.files[0]}) {
    EXPECT_FALSE(present(key)) << key;
  }
  EXPECT_EQ(count("file_version_id_"), 0u);
  EXPECT_TRUE(present(shared));
  EXPECT_TRUE(group(root_).children.empty());
  // Both groups leave a deletion marker for the personal sync.
  EXPECT_EQ(ok(db_->get("tvlcloud_group_state:" + sub)),
            R"({"groupId":")" + sub +
                R"(","checksum":"","title":"","parentId":null,"prefix":"","sort":0,"hasSnapshot":false})");
  EXPECT_TRUE(present("tvlcloud_group_state:" + a));
  ok(db_->delete_group(a));  // absent: no error
}

TEST_F(GroupTest, DeleteKeepsAnExistingSyncState) {
  const auto a = add_group("A", root_);
  ok(db_->put("tvlcloud_group_state:" + a, R"({"groupId":"x","checksum":"c"})"));
  ok(db_->delete_group(a));
  EXPECT_EQ(ok(db_->get("tvlcloud_group_state:" + a)), R"({"groupId":"x","checksum":"c"})");
  // Only personal groups get markers.
  for (const auto& key : {root_, std::string("snippet_id_1"), std::string("shared_group_id_1")}) {
    ok(db_->mark_personal_group_tombstone(key));
  }
  EXPECT_EQ(count("tvlcloud_group_state:"), 1u);
}

TEST_F(GroupTest, ReorderKeepsEveryChild) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", root_);
  const auto c = add_group("C", root_);
  const auto s1 = add_snippet(root_, "s1").key;
  const auto s2 = add_snippet(root_, "s2").key;
  const auto elsewhere = add_group("Elsewhere", a);
  Group root = group(root_);
  root.children.insert(root.children.begin() + 1, "shared_group_id_7");
  ok(db_->put(root_, root.serialize()));

  ok(db_->reorder_group_children(root_, {c, s2, c, a, elsewhere, "group_id_unknown"}));
  // Named sub-groups once, in the given order; B (not named) next; then the
  // snippets and the other keys as they were. Keys that are not children of
  // the group are ignored, so none is listed twice in the tree.
  EXPECT_EQ(group(root_).children,
            (std::vector<std::string>{c, a, b, s1, s2, "shared_group_id_7"}));
  ok(db_->reorder_group_children("group_id_missing", {a}));
}

TEST_F(GroupTest, SettersChangeOneField) {
  const auto a = add_group("A", root_);
  EXPECT_EQ(ok(db_->update_group_expand_when(a, "")).value().expand_when, std::optional<std::string>(""));
  EXPECT_EQ(ok(db_->update_group_prefix(a, " ;")).value().prefix, " ;");
  EXPECT_EQ(ok(db_->update_group_trigger_keys(a, std::vector<std::string>{})).value().trigger_keys,
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(ok(db_->update_group_trigger_keys(a, std::nullopt)).value().trigger_keys, std::nullopt);
  EXPECT_EQ(ok(db_->update_group_enable_trigger_key(a, true)).value().enable_need_trigger_key, true);
  EXPECT_FALSE(ok(db_->update_group_sync_enabled(a, false)).value().sync_enabled);
  EXPECT_EQ(ok(db_->update_group_description(a, "d")).value().description, "d");
  EXPECT_EQ(ok(db_->update_group_expand_in(a, {"@", {"app"}})).value().expand_in, (ExpandIn{"@", {"app"}}));
  const Group stored = group(a);
  EXPECT_EQ(stored.prefix, " ;");
  EXPECT_EQ(stored.description, "d");
  EXPECT_EQ(ok(db_->update_group_title("group_id_missing", "x")), std::nullopt);
  EXPECT_FALSE(present("group_id_missing"));
}

TEST_F(GroupTest, RenameMarksSnippetsOnlyInASyncAccount) {
  const auto a = add_group("A", root_);
  const auto in_step = add_snippet(a, "zero").key;
  ok(db_->update_group_title(a, "A2"));
  EXPECT_EQ(snippet_raw(in_step)->flag, 0);

  use_settings("github");
  const auto created = add_snippet(a, "one").key;  // flag 1
  ok(db_->update_group_title(a, "A3"));
  EXPECT_EQ(group(a).title, "A3");
  EXPECT_EQ(snippet_raw(in_step)->flag, 2);
  EXPECT_EQ(snippet_raw(created)->flag, 1);

  ok(db_->put("config_id_shared", "not json"));
  auto failed = db_->update_group_title(a, "A4");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("Serialization error: "));
  EXPECT_EQ(group(a).title, "A4");  // written before the settings were read
}

TEST_F(GroupTest, SnippetListingsAndParking) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", a);
  const auto s1 = add_snippet(a, "one").key;
  const auto s2 = add_snippet(b, "two").key;
  const auto s3 = add_snippet(root_, "three").key;
  auto descriptions = [](const std::vector<Snippet>& snippets) {
    std::vector<std::string> out;
    for (const auto& s : snippets) out.push_back(s.description);
    return out;
  };
  // A lists B before its own snippet: B was made first.
  EXPECT_EQ(descriptions(ok(db_->get_group_all_snippets(root_))),
            (std::vector<std::string>{"two", "one", "three"}));

  ok(db_->update_group_title(b, "B"));
  Group linked = group(b);
  linked.cloud_shared_group_id = "42";
  ok(db_->put(b, linked.serialize()));
  // Linked but no copy stored: not parked.
  EXPECT_EQ(ok(db_->get_group_all_snippets_visible(root_)).size(), 3u);
  ok(db_->put("shared_group_id_42", Group{.key = "shared_group_id_42", .title = "S"}.serialize()));
  EXPECT_EQ(descriptions(ok(db_->get_group_all_snippets_visible(root_))),
            (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(ok(db_->get_group_all_snippets(root_)).size(), 3u);
  (void)s1;
  (void)s2;
  (void)s3;
}

// A listing read again after a change shows the change, whichever record
// it touched: the snippet, one of its files (written raw), the group.
TEST_F(GroupTest, ListingsAgainFollowEveryChange) {
  const auto a = add_group("A", root_);
  const Snippet first = add_snippet(a, "one", {"x", "y"});
  auto listed = [&] { return ok(db_->get_group_all_snippets_visible(a)); };
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].files, first.files);

  File unused = file(first.files[0]).value();
  unused.valid = 0;
  ok(db_->put(first.files[0], unused.serialize()));
  EXPECT_EQ(listed()[0].files, (std::vector<std::string>{first.files[1]}));

  ok(db_->update_snippet_description(first.key, "renamed"));
  add_snippet(a, "two");
  ASSERT_EQ(listed().size(), 2u);
  EXPECT_EQ(listed()[0].description, "renamed");
  EXPECT_EQ(ok(db_->get_group_all_snippets(root_)).size(), 2u);

  ok(db_->delete_snippet(first.key));
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0].description, "two");
}

// A group's members read back as stored, in order, through every reader of
// the library cache (which keeps the groups it walks parsed), whatever the
// keys: none, keys that repeat, an empty one, a long one, non-ASCII ones,
// and a long list of them.
TEST_F(GroupTest, MembersReadBackAsStoredThroughTheCache) {
  const auto a = add_group("A", root_);
  const auto sub = add_group("Sub", a);
  const std::string one = add_snippet(a, "one").key;
  const std::string two = add_snippet(a, "two").key;
  std::vector<std::string> many;
  std::vector<std::string> many_listed;
  for (int i = 0; i < 300; ++i) {
    many.push_back(i % 3 == 0 ? one : "snippet_id_absent_" + std::to_string(i));
    if (i % 3 == 0) many_listed.emplace_back("one");
  }
  many.push_back(two);
  many_listed.emplace_back("two");
  const struct {
    const char* shape;
    std::vector<std::string> members;
    std::vector<std::string> listed;  // the descriptions of the snippets under A, in order
  } cases[] = {
      {"none", {}, {}},
      {"one", {one}, {"one"}},
      {"a sub-group between two snippets", {two, sub, one}, {"two", "one"}},
      {"a repeated key and an empty one", {one, "", one, two}, {"one", "one", "two"}},
      {"a long key and non-ASCII ones", {std::string(5000, 'k'), "snippet_id_\xc3\xa9t\xc3\xa9", two}, {"two"}},
      {"many", many, many_listed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    Group g = group(a);
    g.children = c.members;
    ok(db_->put(a, g.serialize()));
    // Twice: the first walk parses the group, the second reads it kept.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> descriptions;
      for (const auto& s : ok(db_->get_group_all_snippets(a))) descriptions.push_back(s.description);
      EXPECT_EQ(descriptions, c.listed);
      const auto groups = ok(db_->get_groups());
      const auto listed = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == a; });
      ASSERT_NE(listed, groups.end());
      EXPECT_EQ(listed->children, c.members);
      const auto document = nlohmann::json::parse(ok(db_->backup()));
      bool found = false;
      for (const auto& backed : document["groups"]) {
        if (backed["key"] != a) continue;
        found = true;
        EXPECT_EQ(backed["children"].get<std::vector<std::string>>(), c.members);
      }
      EXPECT_TRUE(found);
    }
  }
}

TEST_F(GroupTest, CyclesEndTheWalkNotTheProcess) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", a);
  add_snippet(b, "inside");
  // A lists itself and B lists A.
  Group ga = group(a);
  ga.children.push_back(a);
  ok(db_->put(a, ga.serialize()));
  Group gb = group(b);
  gb.children.push_back(a);
  ok(db_->put(b, gb.serialize()));

  EXPECT_EQ(keys_of(ok(db_->get_groups())), (std::vector<std::string>{a, b, root_}));
  EXPECT_EQ(ok(db_->get_group_all_snippets(a)).size(), 1u);
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 1u);
  EXPECT_EQ(ok(db_->reset_triggers())->size(), 1u);
  EXPECT_EQ(ok(db_->search_snippets("inside", std::nullopt)).size(), 1u);
  auto moved = db_->move_group(a, b);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().text(), "Invalid operation: Cannot move group to its descendant");
  ok(db_->delete_group(a));
  EXPECT_EQ(count("group_id_"), 0u);
  EXPECT_EQ(count("snippet_id_"), 0u);
}

TEST_F(GroupTest, McpGroupIsFoundOnceAndRemembered) {
  const auto first = ok(db_->get_or_create_mcp_group());
  EXPECT_EQ(ok(db_->get_or_create_mcp_group()), first);
  EXPECT_EQ(group(first).title, "MCP Plugins");
  EXPECT_EQ(group(root_).children, std::vector<std::string>{first});

  const auto other = add_group("Other", root_);
  ok(db_->move_group(first, other));
  const auto second = ok(db_->get_or_create_mcp_group());
  EXPECT_NE(second, first);
  EXPECT_EQ(group(second).super_key, root_);
  EXPECT_EQ(ok(db_->get_or_create_mcp_group()), second);
}

TEST_F(GroupTest, ConcurrentTreeChangesKeepParentAndChildInStep) {
  const auto a = add_group("A", root_);
  const auto b = add_group("B", root_);
  std::vector<std::string> snippets;
  for (int i = 0; i < 8; ++i) snippets.push_back(add_snippet(a, "s" + std::to_string(i)).key);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const auto& key = snippets[static_cast<std::size_t>((t + i) % 8)];
        EXPECT_TRUE(db_->move_snippet(key, (t + i) % 2 == 0 ? b : a).has_value());
        EXPECT_TRUE(db_->create_group("g", (t % 2 == 0) ? a : b).has_value());
      }
    });
  }
  for (auto& th : threads) th.join();

  // Every snippet is listed exactly once, by the group its superKey names.
  for (const auto& key : snippets) {
    const auto owner = snippet_raw(key)->super_key;
    int listed = 0;
    for (const auto& g : {a, b}) {
      const auto children = group(g).children;
      listed += static_cast<int>(std::count(children.begin(), children.end(), key));
      if (std::count(children.begin(), children.end(), key) > 0) {
        EXPECT_EQ(g, owner);
      }
    }
    EXPECT_EQ(listed, 1) << key;
  }
  EXPECT_EQ(group(a).children.size() + group(b).children.size(), 8u + 40u);
}

}  // namespace
}  // namespace tvl_db
