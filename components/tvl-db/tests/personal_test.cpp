// The personal cloud sync's state records and the operations that apply
// cloud data to the local tree, on a real store.

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;

class PersonalTest : public LibraryTest {
 protected:
  void put_group(const std::string& key, const std::string& parent,
                 std::vector<std::string> children = {}) {
    ok(db_->put(
        key, Group{.key = key, .super_key = parent, .title = key, .children = std::move(children)}
                 .serialize()));
  }
  void put_snippet(const std::string& key, const std::string& parent) {
    ok(db_->put(key, Snippet{.key = key, .super_key = parent, .description = key}.serialize()));
  }
};

TEST_F(PersonalTest, StateRecords) {
  EXPECT_FALSE(ok(db_->get_personal_gist_state("snippet_id_a")));
  ok(db_->delete_personal_gist_state("snippet_id_a"));
  ok(db_->put_personal_gist_state(
      {.snippet_id = "snippet_id_a", .cloud_version = 1, .checksum = "x"}));
  ok(db_->put_personal_gist_state(
      {.snippet_id = "snippet_id_a", .cloud_version = 2, .checksum = "y"}));
  const auto gist = ok(db_->list_personal_gist_states());
  ASSERT_EQ(gist.size(), 1u);
  EXPECT_EQ(gist[0].cloud_version, 2);
  ok(db_->put_personal_order_state({.parent_key = root_, .checksum = "c", .rev = 4}));
  EXPECT_EQ(ok(db_->get_personal_order_state(root_))->rev, 4);

  ok(db_->put_personal_group_state({.group_id = "group_id_a", .checksum = "c"}));
  ok(db_->put("tvlcloud_group_state:group_id_b", "not json"));
  auto listed = db_->list_personal_group_states();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().text().starts_with("Serialization error: "));
  ok(db_->delete_personal_group_state("group_id_b"));
  EXPECT_EQ(ok(db_->list_personal_group_states()).size(), 1u);
}

TEST_F(PersonalTest, TombstonesOnlyForPersonalGroupsWithoutState) {
  for (const std::string& key :
       {std::string("shared_group_id_1"), root_, std::string("snippet_id_a")}) {
    ok(db_->mark_personal_group_tombstone(key));
  }
  EXPECT_EQ(count("tvlcloud_group_state:"), 0u);
  ok(db_->put_personal_group_state({.group_id = "group_id_a", .checksum = "kept", .title = "T"}));
  ok(db_->mark_personal_group_tombstone("group_id_a"));
  EXPECT_EQ(ok(db_->get_personal_group_state("group_id_a"))->checksum, "kept");
  ok(db_->mark_personal_group_tombstone("group_id_b"));
  EXPECT_EQ(ok(db_->get_personal_group_state("group_id_b")),
            (PersonalGroupState{.group_id = "group_id_b"}));
}

TEST_F(PersonalTest, ResolvingParents) {
  const struct {
    std::optional<std::string> id;
    std::string expected;
  } cases[] = {
      {std::nullopt, root_},        {"", root_},       {"group_root_id_someone", root_},
      {"shared_group_id_1", root_}, {"folder", root_}, {"group_id_unknown", "group_id_unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(db_->resolve_personal_parent_id(c.id), c.expected);
  db_->set_user_id("nobody");
  EXPECT_EQ(db_->resolve_personal_parent_id(std::nullopt), "");
}

// The worked example: P lists A, 1, B, S, C; A, B and C belong to P, D to
// Q, X has no record. The cloud order B, X, A, B, 1, D gives B, A, C, 1.
TEST_F(PersonalTest, ApplyingAChildOrder) {
  const std::string p = "group_id_P";
  put_group(p, root_,
            {"group_id_A", "snippet_id_1", "group_id_B", "shared_group_id_S", "group_id_C"});
  for (const char* g : {"group_id_A", "group_id_B", "group_id_C"}) put_group(g, p);
  put_group("group_id_D", "group_id_Q");
  const std::vector<std::string> order = {"group_id_B", "group_id_X",   "group_id_A",
                                          "group_id_B", "snippet_id_1", "group_id_D"};
  EXPECT_TRUE(ok(db_->apply_personal_parent_order(p, order)));
  EXPECT_EQ(group(p).children,
            (std::vector<std::string>{"group_id_B", "group_id_A", "group_id_C", "snippet_id_1"}));
  EXPECT_FALSE(ok(db_->apply_personal_parent_order(p, order)));
  // A group the cloud places under another parent leaves this one.
  put_group("group_id_C", "group_id_Q");
  EXPECT_TRUE(ok(db_->apply_personal_parent_order(p, {"group_id_C"})));
  EXPECT_EQ(group(p).children,
            (std::vector<std::string>{"group_id_B", "group_id_A", "snippet_id_1"}));
}

TEST_F(PersonalTest, UpsertingGroupMetadata) {
  // New, under the root, at a position past the end: appended.
  const std::string a = "group_id_a", b = "group_id_b";
  EXPECT_TRUE(ok(db_->upsert_personal_group_meta(a, "A", std::nullopt, std::string("p."), 5)));
  EXPECT_TRUE(ok(db_->upsert_personal_group_meta(b, "B", a, std::nullopt, std::nullopt)));
  EXPECT_EQ(group(root_).children, std::vector<std::string>{a});
  EXPECT_EQ(group(a).children, std::vector<std::string>{b});
  EXPECT_EQ(group(a).prefix, "p.");
  // Unchanged metadata writes nothing.
  EXPECT_FALSE(ok(db_->upsert_personal_group_meta(b, "B", a, std::nullopt, std::nullopt)));
  // Its own parent: nothing.
  EXPECT_FALSE(ok(db_->upsert_personal_group_meta(a, "A", a, std::nullopt, std::nullopt)));
  // Into its own subtree: the parent stays, the title changes.
  EXPECT_TRUE(ok(db_->upsert_personal_group_meta(a, "A2", b, std::nullopt, std::nullopt)));
  EXPECT_EQ(group(a).super_key, root_);
  EXPECT_EQ(group(a).title, "A2");
  // A real move detaches from the old parent.
  EXPECT_TRUE(ok(db_->upsert_personal_group_meta(b, "B", std::nullopt, std::nullopt, 0)));
  EXPECT_EQ(group(root_).children, (std::vector<std::string>{b, a}));
  EXPECT_TRUE(group(a).children.empty());
  // Shared keys are never written.
  EXPECT_FALSE(ok(db_->upsert_personal_group_meta("shared_group_id_1", "S", std::nullopt,
                                                  std::nullopt, std::nullopt)));
}

TEST_F(PersonalTest, UpsertNeverMovesIntoACycleOrNeedsARoot) {
  const std::string a = "group_id_a";
  EXPECT_TRUE(
      ok(db_->upsert_personal_group_meta(a, "A", std::nullopt, std::nullopt, std::nullopt)));
  put_group("group_id_x", "group_id_y");
  put_group("group_id_y", "group_id_x");
  EXPECT_FALSE(ok(db_->upsert_personal_group_meta(a, "A", std::string("group_id_x"), std::nullopt,
                                                  std::nullopt)));
  EXPECT_EQ(group(a).super_key, root_);
  // Without a root group a new group is stored with no parent.
  db_->set_user_id("nobody");
  EXPECT_TRUE(
      ok(db_->upsert_personal_group_meta("group_id_n", "N", std::nullopt, std::nullopt, -1)));
  EXPECT_EQ(group("group_id_n").super_key, "");
}

TEST_F(PersonalTest, SiblingSortRelinkAndPayloads) {
  const std::string p = "group_id_P";
  put_group(p, root_, {"snippet_id_1", "group_id_A", "shared_group_id_S", "group_id_B"});
  EXPECT_EQ(db_->personal_group_sibling_sort(Group{.key = "group_id_B", .super_key = p}), 1u);
  EXPECT_EQ(db_->personal_group_sibling_sort(Group{.key = "group_id_Z", .super_key = p}), 0u);

  put_group("group_id_A", p);
  put_group("group_id_B", p);
  EXPECT_TRUE(ok(db_->relink_personal_group_parents({p})));
  EXPECT_EQ(group(root_).children, std::vector<std::string>{p});
  EXPECT_FALSE(ok(db_->relink_personal_group_parents({p, "group_id_A"})));

  // The root and P have child groups; A and B have none and no state.
  auto payloads = ok(db_->personal_parent_order_payloads());
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], (ParentOrderPayload{root_, {p}}));
  EXPECT_EQ(payloads[1].child_keys, (std::vector<std::string>{"group_id_A", "group_id_B"}));
  ok(db_->put_personal_order_state({.parent_key = "group_id_A", .checksum = "c"}));
  payloads = ok(db_->personal_parent_order_payloads());
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[2], (ParentOrderPayload{"group_id_A", {}}));
}

// --- snippets from the cloud ----------------------------------------------------------

class PersonalSnippetTest : public PersonalTest {
 protected:
  static File cloud_file(std::string key, std::string name, std::string content) {
    return File{.key = std::move(key),
                .filename = std::move(name),
                .content = std::move(content),
                .env = "plain",
                .abbr = "x"};
  }
};

TEST_F(PersonalSnippetTest, UpsertKeepsLocalFileSettingsAndDropsStaleFiles) {
  const std::string g = add_group("G", root_);
  Snippet local = add_snippet(g, "Local", {"one", "two"});
  File first = *file(local.files[0]);
  first.hotkey = "⌘+1";
  first.voice_alias = {"first"};
  first.expand_in = ExpandIn{"app", {"x"}};
  ok(db_->update_file(first.key, first));

  Snippet cloud = local;
  cloud.gid = "gist";
  cloud.raw_url = "url";
  cloud.flag = 2;
  // The first file comes back without a key under the same name; the
  // second comes back blank.
  const std::vector<File> files = {cloud_file("", first.filename, "new"),
                                   cloud_file(local.files[1], "two.txt", "  ")};
  ok(db_->upsert_personal_snippet_from_cloud(cloud, files));
  const auto stored = snippet_raw(local.key);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->gid);
  EXPECT_FALSE(stored->raw_url);
  EXPECT_EQ(stored->flag, 0);
  ASSERT_EQ(stored->files.size(), 1u);
  const auto fresh = file(stored->files[0]);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->key, first.key);
  EXPECT_EQ(fresh->content, "new");
  EXPECT_EQ(fresh->hotkey, "⌘+1");
  EXPECT_EQ(fresh->voice_alias, std::vector<std::string>{"first"});
  EXPECT_EQ(fresh->expand_in, (ExpandIn{"app", {"x"}}));
  EXPECT_EQ(fresh->valid, 1);
  EXPECT_FALSE(present(first.key));
  EXPECT_FALSE(present(local.files[1]));
  // Applying it again leaves the group's list alone.
  const auto children = group(g).children;
  ok(db_->upsert_personal_snippet_from_cloud(*stored, {*fresh}));
  EXPECT_EQ(group(g).children, children);
}

TEST_F(PersonalSnippetTest, PlacementAndKeys) {
  const std::string a = add_group("A", root_), b = add_group("B", root_);
  Snippet s{.key = "snippet_id_new", .super_key = "group_id_missing", .description = "N"};
  ok(db_->upsert_personal_snippet_from_cloud(s, {cloud_file("file_id_f", "f", "c")}));
  EXPECT_EQ(snippet_raw(s.key)->super_key, root_);
  EXPECT_EQ(group(root_).children.back(), s.key);
  // Moved by the cloud from the root to A, then to B.
  s.super_key = a;
  ok(db_->upsert_personal_snippet_from_cloud(s, {cloud_file("file_id_f", "f", "c")}));
  s.super_key = b;
  ok(db_->upsert_personal_snippet_from_cloud(s, {cloud_file("file_id_f", "f", "c")}));
  EXPECT_TRUE(group(a).children.empty());
  EXPECT_EQ(group(b).children, std::vector<std::string>{s.key});
  const auto root_children = group(root_).children;
  EXPECT_EQ(std::count(root_children.begin(), root_children.end(), s.key), 0);

  // Shared keys change nothing; keys of another kind are refused whole.
  ok(db_->upsert_personal_snippet_from_cloud(Snippet{.key = "shared_snippet_id_1_snippet_id_x"},
                                             {}));
  EXPECT_FALSE(present("shared_snippet_id_1_snippet_id_x"));
  auto refused = db_->upsert_personal_snippet_from_cloud(
      Snippet{.key = "snippet_id_y", .super_key = a}, {cloud_file("config_id_shared", "f", "c")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Invalid operation: Cloud file key does not fit its kind: config_id_shared");
  EXPECT_FALSE(present("snippet_id_y"));
  refused = db_->upsert_personal_snippet_from_cloud(Snippet{.key = "clipboard_config"}, {});
  ASSERT_FALSE(refused);
}

TEST_F(PersonalSnippetTest, DeleteAndRepair) {
  const std::string g = add_group("G", root_), other = add_group("O", root_);
  const Snippet s1 = add_snippet(g, "s1");
  const Snippet s3 = add_snippet(other, "s3");
  ok(db_->delete_personal_snippet_local("snippet_id_absent"));
  // G lists s1 twice, a missing s2 and s3 of another group; O lost s3.
  put_group(g, root_, {s1.key, s1.key, "snippet_id_s2", s3.key});
  put_group(other, root_, {});
  EXPECT_TRUE(ok(db_->repair_personal_snippet_membership()));
  EXPECT_EQ(group(g).children, std::vector<std::string>{s1.key});
  EXPECT_EQ(group(other).children, std::vector<std::string>{s3.key});
  EXPECT_FALSE(ok(db_->repair_personal_snippet_membership()));

  const auto file_key = s1.files[0];
  ok(db_->delete_personal_snippet_local(s1.key));
  EXPECT_FALSE(present(s1.key));
  EXPECT_FALSE(present(file_key));
  EXPECT_TRUE(group(g).children.empty());
}

}  // namespace
}  // namespace tvl_db
