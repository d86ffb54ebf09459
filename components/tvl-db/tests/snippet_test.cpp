#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

using SnippetTest = LibraryTest;

TEST_F(SnippetTest, CreateSetsFlagByAccountType) {
  const struct {
    const char* account;
    std::int32_t flag;
  } cases[] = {{"local", 0}, {"github", 1}, {"Local", 1}};
  for (const auto& c : cases) {
    use_settings(c.account);
    const Snippet s = add_snippet(root_, c.account, {"x", "y"});
    EXPECT_EQ(s.flag, c.flag) << c.account;
    EXPECT_EQ(snippet_raw(s.key), s);
  }
  const Snippet s = add_snippet(root_, "last", {"x"});
  EXPECT_EQ(group(root_).children.back(), s.key);
  EXPECT_EQ(s.created_at, "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(s.updated_at, s.created_at);
  const File f = file(s.files[0]).value();
  EXPECT_EQ(f.super_key, s.key);
  EXPECT_EQ(f.valid, 1);
  EXPECT_EQ(f.hotkey, std::nullopt);
  EXPECT_EQ(f.abbr, "x");
}

TEST_F(SnippetTest, CreateRefusalsWriteNothing) {
  const struct {
    std::string group, json, text_start;
  } cases[] = {
      {"group_id_none", "not json", "Not found: Group not found: group_id_none"},
      {root_, R"({"description":"d","files":[]})", "Serialization error: missing field `public`"},
      {root_, "not json", "Serialization error: "},
  };
  for (const auto& c : cases) {
    auto made = db_->create_snippet(c.group, c.json);
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().text().starts_with(c.text_start)) << made.error().text();
  }
  EXPECT_EQ(count("snippet_id_"), 0u);
  EXPECT_EQ(count("file_id_"), 0u);
  EXPECT_TRUE(group(root_).children.empty());
}

TEST_F(SnippetTest, CopyTakesLiveFilesAndLandsLast) {
  Snippet s = add_snippet(root_, "src", {"a", "b", "c"});
  File second = file(s.files[1]).value();
  second.valid = 0;
  ok(db_->update_file(second.key, second));
  ok(db_->update_snippet_cloud_metadata(s.key, "gist-1", "https://raw"));
  ok(db_->update_snippet_plugin_options(s.key, true, "main.js"));
  add_snippet(root_, "between");

  advance(std::chrono::seconds(5));
  const Snippet copy = ok(db_->copy_snippet(s.key)).value();
  EXPECT_EQ(copy.files.size(), 2u);
  EXPECT_EQ(copy.gid, std::nullopt);
  EXPECT_EQ(copy.plugin_entry, std::nullopt);
  EXPECT_EQ(copy.plugin_mode, true);
  EXPECT_EQ(copy.raw_url, "https://raw");
  EXPECT_EQ(copy.description, "src");
  EXPECT_EQ(copy.created_at, "2024-05-06T07:08:14+00:00");
  EXPECT_EQ(group(root_).children.back(), copy.key);
  EXPECT_EQ(file(copy.files[1])->abbr, "c");
  EXPECT_EQ(file(copy.files[1])->super_key, copy.key);
  EXPECT_EQ(ok(db_->copy_snippet("snippet_id_none")), std::nullopt);
}

TEST_F(SnippetTest, MoveAndFlags) {
  const auto a = add_group("A", root_);
  use_settings("github");
  const Snippet s = add_snippet(root_, "s");
  advance(std::chrono::seconds(1));
  EXPECT_EQ(ok(db_->move_snippet(s.key, root_)), s);  // unchanged, not stamped
  EXPECT_EQ(snippet_raw(s.key)->updated_at, s.updated_at);
  auto missing = db_->move_snippet(s.key, "group_id_none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Not found: Target group not found: group_id_none");

  const Snippet moved = ok(db_->move_snippet(s.key, a)).value();
  EXPECT_EQ(moved.super_key, a);
  EXPECT_EQ(moved.flag, 1);  // as read
  EXPECT_EQ(snippet_raw(s.key)->flag, 2);
  EXPECT_EQ(group(a).children, std::vector<std::string>{s.key});
  EXPECT_TRUE(group(root_).children == std::vector<std::string>{a});

  const Snippet other = add_snippet(a, "other");
  ok(db_->update_snippet_description(other.key, "renamed"));
  EXPECT_EQ(snippet_raw(other.key)->flag, 1);
  EXPECT_EQ(snippet_raw(other.key)->description, "renamed");
  ok(db_->update_snippet_flag(other.key, 0));
  ok(db_->update_snippet_description(other.key, "again"));
  EXPECT_EQ(snippet_raw(other.key)->flag, 2);
  EXPECT_EQ(ok(db_->update_snippet_flag("snippet_id_none", 2)), std::nullopt);
  EXPECT_FALSE(present("snippet_id_none"));
}

TEST_F(SnippetTest, DeletionMarkerOrDeletionForGood) {
  const struct {
    const char* account;
    bool gid;
    bool forced;
    bool marker;
  } cases[] = {
      {"github", true, false, true},
      {"github", false, false, false},
      {"github", true, true, false},
      {"local", true, false, false},
  };
  for (const auto& c : cases) {
    use_settings(c.account);
    const Snippet s = add_snippet(root_, "s", {"a", "b"});
    if (c.gid) ok(db_->update_snippet_cloud_metadata(s.key, "g", std::nullopt));
    ok(db_->create_file_version({s.files[0], "v", "manual"}));
    // A file waiting as not valid for the gist sync.
    File waiting = file(s.files[1]).value();
    waiting.valid = 0;
    ok(db_->update_file(waiting.key, waiting));

    ok(c.forced ? db_->delete_snippet_force_local(s.key) : db_->delete_snippet(s.key));
    EXPECT_TRUE(group(root_).children.empty());
    EXPECT_EQ(ok(db_->get_snippets()).size(), 0u);
    EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 0u);
    if (c.marker) {
      const Snippet marker = ok(db_->get_snippet(s.key)).value();
      EXPECT_EQ(marker.flag, 3);
      EXPECT_EQ(snippet_raw(s.key)->files, s.files);
      EXPECT_TRUE(present(s.files[0]));
      EXPECT_EQ(count("file_version_id_"), 1u);
      ok(db_->delete_snippet_force_local(s.key));
    }
    // Nothing is left that no snippet lists.
    EXPECT_EQ(count("snippet_id_"), 0u) << c.account;
    EXPECT_EQ(count("file_id_"), 0u) << c.account;
    EXPECT_EQ(count("file_version_id_"), 0u) << c.account;
  }
}

TEST_F(SnippetTest, LiveListAndWriteBack) {
  use_settings("github");
  const Snippet s = add_snippet(root_, "s", {"a", "b"});
  ok(db_->delete_file_from_snippet(s.key, s.files[1]));  // kept as not valid
  Snippet stored = snippet_raw(s.key).value();
  stored.files.push_back("file_id_vanished");
  ok(db_->put(s.key, stored.serialize()));

  EXPECT_EQ(ok(db_->get_snippet(s.key))->files, std::vector<std::string>{s.files[0]});
  EXPECT_EQ(snippet_raw(s.key)->files.size(), 3u);
  // A write-back drops the vanished key but keeps the file the gist sync
  // still has to remove.
  const Snippet renamed = ok(db_->update_snippet_description(s.key, "r")).value();
  EXPECT_EQ(renamed.files, std::vector<std::string>{s.files[0]});
  EXPECT_EQ(snippet_raw(s.key)->files, s.files);
}

TEST_F(SnippetTest, CloudMetadata) {
  const Snippet s = add_snippet(root_, "s");
  ok(db_->update_snippet_cloud_metadata(s.key, "g1", "raw"));
  ok(db_->update_snippet_flag(s.key, 2));
  ok(db_->update_snippet_cloud_metadata(s.key, "g2", std::nullopt));
  const Snippet stored = snippet_raw(s.key).value();
  EXPECT_EQ(stored.gid, "g2");
  EXPECT_EQ(stored.raw_url, std::nullopt);
  EXPECT_EQ(stored.flag, 0);
  ok(db_->update_snippet_cloud_metadata("snippet_id_none", "g", std::nullopt));
  EXPECT_FALSE(present("snippet_id_none"));
}

TEST_F(SnippetTest, ListingsSkipSharedInRawForm) {
  const auto a = add_group("A", root_);
  add_snippet(a, "one");
  add_snippet(root_, "two");
  Group root = group(root_);
  root.children.push_back("shared_snippet_id_1_snippet_id_x");
  ok(db_->put(root_, root.serialize()));
  ok(db_->put("shared_snippet_id_1_snippet_id_x",
              Snippet{.key = "shared_snippet_id_1_snippet_id_x", .description = "shared"}.serialize()));
  EXPECT_EQ(ok(db_->get_snippets()).size(), 3u);
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 2u);
  db_->set_user_id("nobody");
  EXPECT_EQ(ok(db_->get_snippets()).size(), 0u);
}

// Pages and MCP clients create snippets side by side while others list the
// library: once they are done, every snippet the store holds in a group is
// in every listing (the tree's walks, the files, a group's snippets) and in
// a backup document, as it would be after a restart. A round creates 400
// from 8 threads into 10 groups of its own, while 3 more take snapshots;
// its groups go before the next.
TEST_F(SnippetTest, SnippetsCreatedSideBySideAreAllListed) {
  constexpr int kRounds = 3;
  constexpr int kGroups = 10;
  constexpr int kWriters = 8;
  constexpr int kEach = 50;
  // The keys of `stored` that `records` leave out.
  const auto missing = [](const std::set<std::string>& stored, const auto& records) {
    std::set<std::string> left = stored;
    for (const auto& r : records) left.erase(r.key);
    return left.size();
  };
  struct Keyed {
    std::string key;
  };
  const auto keyed = [](const nlohmann::json& records) {
    std::vector<Keyed> out;
    for (const auto& r : records) out.push_back({r.at("key").get<std::string>()});
    return out;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<std::string> groups;
    for (int g = 0; g < kGroups; ++g) groups.push_back(add_group("G" + std::to_string(g), root_));
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const auto made = db_->create_snippet(
              groups[(t * kEach + i) % kGroups],
              R"({"description":"s","files":[{"filename":"a.txt","content":"c","env":"plain","abbr":"x"}],"public":false})");
          EXPECT_TRUE(made.has_value());
        }
        --writing;
      });
    }
    // Listings that take their snapshots while the writers commit: of a
    // group that is not there, which take little else.
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        while (writing.load() > 0) EXPECT_TRUE(db_->get_group_all_snippets("group_id_none").has_value());
      });
    }
    for (auto& t : threads) t.join();

    // What the store holds, read record by record.
    std::set<std::string> snippets;
    std::set<std::string> files;
    std::size_t left_out = 0;
    for (const auto& g : groups) {
      const Group stored = group(g);
      const std::set<std::string> children(stored.children.begin(), stored.children.end());
      left_out += missing(children, ok(db_->get_group_all_snippets(g)));
      snippets.insert(children.begin(), children.end());
    }
    EXPECT_EQ(left_out, 0u);
    ASSERT_EQ(snippets.size(), std::size_t{kWriters * kEach});
    for (const auto& key : snippets) {
      for (const auto& f : snippet_raw(key).value_or(Snippet{}).files) files.insert(f);
    }
    ASSERT_EQ(files.size(), snippets.size());

    EXPECT_EQ(missing(snippets, ok(db_->get_snippets())), 0u);
    EXPECT_EQ(missing(snippets, ok(db_->get_snippets_raw())), 0u);
    EXPECT_EQ(missing(files, ok(db_->get_files())), 0u);
    const auto document = nlohmann::json::parse(ok(db_->backup()));
    EXPECT_EQ(missing(snippets, keyed(document.at("snippets"))), 0u);
    EXPECT_EQ(missing(files, keyed(document.at("files"))), 0u);
    if (::testing::Test::HasFailure()) return;
    for (const auto& g : groups) ok(db_->delete_group(g));
  }
}

}  // namespace
}  // namespace tvl_db
