#include <gtest/gtest.h>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

using FileTest = LibraryTest;

TEST_F(FileTest, CreateNeedsTheSnippetAndStampsIt) {
  auto orphan = db_->create_file("snippet_id_none", file_input("x", "y"));
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().text(), "Not found: Snippet not found: snippet_id_none");
  EXPECT_EQ(count("file_id_"), 0u);

  use_settings("github");
  const Snippet created = add_snippet(root_, "s", {"a"});  // flag 1
  const Snippet in_step = add_snippet(root_, "t", {"a"});
  ok(db_->update_snippet_flag(in_step.key, 0));
  advance(std::chrono::milliseconds(1500));
  for (const auto* s : {&created, &in_step}) {
    const File f = ok(db_->create_file(s->key, file_input("b", "new")));
    EXPECT_EQ(f.super_key, s->key);
    EXPECT_EQ(f.valid, 1);
    const Snippet after = snippet_raw(s->key).value();
    EXPECT_EQ(after.files.back(), f.key);
    EXPECT_EQ(after.updated_at, "2024-05-06T07:08:10.500+00:00");
  }
  EXPECT_EQ(snippet_raw(created.key)->flag, 1);
  EXPECT_EQ(snippet_raw(in_step.key)->flag, 2);
}

TEST_F(FileTest, ListingsAndValidity) {
  const Snippet s = add_snippet(root_, "s", {"a", "b"});
  const Snippet t = add_snippet(root_, "t", {"c"});
  // `t` also lists a file of `s`.
  Snippet shared_file = snippet_raw(t.key).value();
  shared_file.files.push_back(s.files[0]);
  ok(db_->put(t.key, shared_file.serialize()));
  File odd = file(s.files[1]).value();
  odd.valid = 5;
  ok(db_->update_file(odd.key, odd));

  EXPECT_EQ(ok(db_->get_files()).size(), 2u);  // a once, c; b is not live
  const auto by_snippet = ok(db_->get_files_by_snippet({s.files[0], s.files[1], s.files[0], "file_id_x"}));
  ASSERT_EQ(by_snippet.size(), 3u);
  EXPECT_EQ(by_snippet[1].valid, 5);
  // The names alone, read without the content, are those of the same
  // files; one deleted but not yet synced (valid 0) is in neither.
  const Snippet u = add_snippet(root_, "u", {"d"});
  File gone = file(u.files[0]).value();
  gone.valid = 0;
  ok(db_->update_file(gone.key, gone));
  const std::vector<std::string> asked = {s.files[0], s.files[1], u.files[0], s.files[0], "file_id_x"};
  std::vector<FileName> expected;
  for (const auto& f : ok(db_->get_files_by_snippet(asked))) expected.push_back(FileName{f.key, f.filename});
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(names_of(asked), expected);
  // The walk ends where its caller says.
  std::vector<std::string> visited;
  ok(db_->visit_file_names(asked, [&](const FileName& name) {
    visited.push_back(name.key);
    return visited.size() < 2;
  }));
  EXPECT_EQ(visited, (std::vector<std::string>{s.files[0], s.files[1]}));
  EXPECT_EQ(ok(db_->get_snippet(s.key))->files, std::vector<std::string>{s.files[0]});

  auto refused = db_->update_file("snippet_id_x", odd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Invalid operation: Not a file key: snippet_id_x");
  EXPECT_FALSE(present("snippet_id_x"));
}

TEST_F(FileTest, ReorderNeverUnlistsAFile) {
  const Snippet s = add_snippet(root_, "s", {"a", "b", "c"});
  const Snippet other = add_snippet(root_, "o", {"z"});
  ok(db_->reorder_snippet_files(s.key, {s.files[2], other.files[0], s.files[2], s.files[0]}));
  EXPECT_EQ(snippet_raw(s.key)->files, (std::vector<std::string>{s.files[2], s.files[0], s.files[1]}));
  ok(db_->reorder_snippet_files("snippet_id_none", {}));
}

TEST_F(FileTest, ReplaceByAccount) {
  for (const char* account : {"local", "github"}) {
    use_settings(account);
    const Snippet s = add_snippet(root_, "s", {"a", "b"});
    ok(db_->create_file_version({s.files[0], "v", "manual"}));
    const Snippet replaced =
        ok(db_->replace_snippet_files(s.key, {file_input("n1", "1"), file_input("n2", "2")})).value();
    EXPECT_EQ(count("file_version_id_"), 0u);
    if (std::string(account) == "local") {
      ASSERT_EQ(replaced.files.size(), 2u);
      EXPECT_FALSE(present(s.files[0]));
      EXPECT_FALSE(present(s.files[1]));
    } else {
      ASSERT_EQ(replaced.files.size(), 4u);
      EXPECT_EQ(replaced.files[0], s.files[0]);
      EXPECT_EQ(file(s.files[1])->valid, 0);
      EXPECT_EQ(ok(db_->get_snippet(s.key))->files.size(), 2u);
    }
    EXPECT_EQ(file(replaced.files.back())->abbr, "n2");
    EXPECT_EQ(snippet_raw(s.key), replaced);
  }
  EXPECT_EQ(ok(db_->replace_snippet_files("snippet_id_none", {file_input("x", "y")})), std::nullopt);
  EXPECT_EQ(count("file_id_"), 2u + 4u);
}

TEST_F(FileTest, DeleteOneFileByAccount) {
  for (const char* account : {"local", "github"}) {
    use_settings(account);
    const bool sync = std::string(account) != "local";
    const Snippet s = add_snippet(root_, "s", {"a", "b"});
    ok(db_->update_snippet_flag(s.key, 0));
    ok(db_->create_file_version({s.files[0], "v", "manual"}));
    ok(db_->delete_file_from_snippet(s.key, s.files[0]));
    EXPECT_EQ(count("file_version_id_"), 0u);
    const Snippet after = snippet_raw(s.key).value();
    EXPECT_EQ(ok(db_->get_snippet(s.key))->files, std::vector<std::string>{s.files[1]});
    if (sync) {
      EXPECT_EQ(after.files, s.files);
      EXPECT_EQ(file(s.files[0])->valid, 0);
      EXPECT_EQ(after.flag, 2);
    } else {
      EXPECT_EQ(after.files, std::vector<std::string>{s.files[1]});
      EXPECT_FALSE(present(s.files[0]));
      EXPECT_EQ(after.flag, 0);
    }
  }
}

TEST_F(FileTest, DeletingTheLastLiveFileDeletesTheSnippet) {
  const struct {
    const char* account;
    bool gid;
    bool marker;
  } cases[] = {{"local", false, false}, {"github", false, false}, {"github", true, true}};
  for (const auto& c : cases) {
    use_settings(c.account);
    const Snippet s = add_snippet(root_, "s", {"a"});
    if (c.gid) ok(db_->update_snippet_cloud_metadata(s.key, "g", std::nullopt));
    ok(db_->create_file_version({s.files[0], "v", "manual"}));
    ok(db_->delete_file_from_snippet(s.key, s.files[0]));
    EXPECT_TRUE(group(root_).children.empty());
    EXPECT_EQ(count("file_version_id_"), 0u) << c.account;  // the versions go with the file
    if (c.marker) {
      EXPECT_EQ(snippet_raw(s.key)->flag, 3);
      EXPECT_EQ(file(s.files[0])->valid, 0);
      ok(db_->delete_snippet_force_local(s.key));
    }
    EXPECT_EQ(count("snippet_id_"), 0u) << c.account;
    EXPECT_EQ(count("file_id_"), 0u) << c.account;
  }
  ok(db_->delete_file_from_snippet("snippet_id_none", "file_id_none"));
}

}  // namespace
}  // namespace tvl_db
