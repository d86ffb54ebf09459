// Pulled groups and child orders applied to a real store: a new group, the
// three-way rebase on each kind of base, a remote deletion that keeps the
// snippets edited here, the moved marker, and the order state recorded for
// the children that are really there.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_cloud/personal_groups.h"

namespace tvl_cloud::personal {
namespace {

using tvl_models::PersonalGroupState;
using tvl_cloud::PersonalGroupDir;
using tvl_cloud::test::db_ok;

class PersonalGroupsTest : public tvl_cloud::test::StoreTest {
 protected:
  std::string add_group(const std::string& title, const std::string& parent) {
    return db_ok(db_->create_group(title, parent)).key;
  }
  tvl_models::Group group(const std::string& key) {
    return db_ok(db_->get_group(key)).value_or(tvl_models::Group{});
  }
  GroupApplied apply(const PersonalGroupDir& g) {
    auto applied = apply_remote_group(*db_, g);
    if (!applied) throw std::runtime_error(applied.error().text());
    return *applied;
  }
};

TEST_F(PersonalGroupsTest, NewGroupsAndKeysThatChangeNothing) {
  const auto made = apply({.group_id = "group_id_new", .title = "New"});
  EXPECT_EQ(made, (GroupApplied{.changed = true}));
  EXPECT_EQ(group("group_id_new").super_key, root_);
  EXPECT_EQ(group(root_).children.back(), "group_id_new");

  EXPECT_EQ(apply({.group_id = root_, .title = "Renamed", .deleted_at = 1}), GroupApplied{});
  EXPECT_EQ(apply({.group_id = "shared_group_id_x", .title = "S"}), GroupApplied{});
  EXPECT_EQ(apply({.group_id = "group_id_missing", .deleted_at = 0}), GroupApplied{});
  EXPECT_FALSE(db_ok(db_->get_group("shared_group_id_x")).has_value());
  EXPECT_TRUE(db_ok(db_->get_group(root_)).has_value());

  // A moved marker of spaces changes nothing; a real one once.
  EXPECT_FALSE(apply_moved_marker(*db_, "group_id_new", "   ").value());
  EXPECT_TRUE(apply_moved_marker(*db_, "group_id_new", " sg1 ").value());
  EXPECT_EQ(group("group_id_new").cloud_shared_group_id, "sg1");
  EXPECT_FALSE(apply_moved_marker(*db_, "group_id_new", "sg1").value());
  EXPECT_FALSE(apply_moved_marker(*db_, root_, "sg2").value());
}

enum class Base { kNone, kSnapshot, kChecksum, kStaleChecksum };

// What a pulled title and parent do to a stored group, by the base found.
TEST_F(PersonalGroupsTest, RebasedOnTheBaseItHas) {
  const std::string parent = add_group("Parent", root_);
  const struct {
    const char* name;
    Base base;
    const char* local_title;  // after the base was taken
    const char* pulled_title;
    bool pulled_under_parent;
    const char* title_after;
    bool under_parent_after;
    bool local_differs;
  } cases[] = {
      {"no base keeps the local values", Base::kNone, "Mail", "Post", false,
       "Mail", false, true},
      {"no base, nothing differs", Base::kNone, "Mail", "Mail", false, "Mail",
       false, false},
      {"a snapshot takes a title changed there", Base::kSnapshot, "Mail",
       "Post", false, "Post", false, false},
      {"a snapshot keeps a title changed here", Base::kSnapshot, "Letters",
       "Mail", false, "Letters", false, true},
      {"a snapshot takes a move made there", Base::kSnapshot, "Mail", "Mail",
       true, "Mail", true, false},
      {"both changed the title: the local one stays", Base::kSnapshot,
       "Letters", "Post", false, "Letters", false, true},
      {"both changed it alike", Base::kSnapshot, "Post", "Post", false, "Post",
       false, false},
      {"a checksum that still fits is its own base", Base::kChecksum, "Mail",
       "Post", false, "Post", false, false},
      {"a checksum that no longer fits is no base", Base::kStaleChecksum,
       "Letters", "Post", false, "Letters", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = add_group("Mail", root_);
    const auto at_base = group(key);
    if (c.base == Base::kSnapshot) {
      db_ok(db_->put_personal_group_state({.group_id = key,
                                           .checksum = group_meta_checksum(at_base),
                                           .title = "Mail",
                                           .has_snapshot = true}));
    } else if (c.base == Base::kChecksum || c.base == Base::kStaleChecksum) {
      db_ok(db_->put_personal_group_state(
          {.group_id = key, .checksum = group_meta_checksum(at_base)}));
    }
    if (std::string(c.local_title) != "Mail") {
      db_ok(db_->upsert_personal_group_meta(key, c.local_title, std::nullopt, std::nullopt,
                                            std::nullopt));
    }
    std::optional<std::string> pulled_parent;
    if (c.pulled_under_parent) pulled_parent = parent;
    const auto applied =
        apply({.group_id = key, .title = c.pulled_title, .parent_id = pulled_parent});
    EXPECT_EQ(applied.local_differs, c.local_differs);
    EXPECT_EQ(group(key).title, c.title_after);
    EXPECT_EQ(group(key).super_key, c.under_parent_after ? parent : root_);
  }
}

TEST_F(PersonalGroupsTest, ARemoteDeletionKeepsWhatWasEditedHere) {
  const std::string doomed = add_group("Doomed", root_);
  const std::string inner = add_group("Inner", doomed);
  const auto edited = add_snippet(inner, "Edited", {{"e.txt", "e"}});
  const auto unedited = add_snippet(doomed, "Unedited", {{"u.txt", "u"}});
  const auto stateless = add_snippet(doomed, "Stateless", {{"s.txt", "s"}});
  const auto checksum = [&](const tvl_models::Snippet& s) {
    return gist_sync_checksum(s, collect_files(*db_, s).value());
  };
  db_ok(db_->put_personal_gist_state({edited.key, 1, "before the edit", ""}));
  db_ok(db_->put_personal_gist_state({unedited.key, 1, checksum(unedited), ""}));

  EXPECT_EQ(apply({.group_id = doomed, .deleted_at = 5}), (GroupApplied{.changed = true}));
  EXPECT_FALSE(db_ok(db_->get_group(doomed)).has_value());
  EXPECT_FALSE(db_ok(db_->get_group(inner)).has_value());
  EXPECT_FALSE(db_ok(db_->get_snippet_raw(unedited.key)).has_value());
  for (const auto& kept : {edited, stateless}) {
    SCOPED_TRACE(kept.description);
    const auto s = db_ok(db_->get_snippet_raw(kept.key));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->super_key, root_);
    EXPECT_EQ(db_ok(db_->get_file(s->files[0]))->content, kept.description == "Edited" ? "e" : "s");
  }
  const auto root_children = group(root_).children;
  EXPECT_EQ(std::ranges::count(root_children, edited.key), 1);
  EXPECT_EQ(std::ranges::count(root_children, stateless.key), 1);
  EXPECT_EQ(std::ranges::count(root_children, doomed), 0);
}

TEST_F(PersonalGroupsTest, OrdersAndSnapshotsRecordWhatIsThere) {
  const std::string parent = add_group("Parent", root_);
  const std::string a = add_group("A", parent);
  const std::string b = add_group("B", parent);
  const std::string elsewhere = add_group("Elsewhere", root_);
  const auto s = add_snippet(parent, "S", {{"s.txt", "s"}});
  ASSERT_TRUE(stamp_pulled_order(*db_, {.parent_id = parent,
                                        .child_ids = {b, s.key, "group_id_unknown", elsewhere, a},
                                        .rev = 4}));
  const auto order = db_ok(db_->get_personal_order_state(parent));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->checksum, order_checksum({b, a}));
  EXPECT_EQ(order->rev, 4);

  ASSERT_TRUE(stamp_pulled_order(*db_, {.child_ids = {s.key}, .rev = 1}));
  EXPECT_EQ(db_ok(db_->get_personal_order_state(root_))->checksum, sha256_hex(""));

  ASSERT_TRUE(remember_pulled_group_states(*db_, {b, root_, "group_id_unknown"}).has_value());
  const auto snap = db_ok(db_->get_personal_group_state(b));
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(*snap, (PersonalGroupState{.group_id = b,
                                       .checksum = group_meta_checksum(group(b)),
                                       .title = "B",
                                       .parent_id = parent,
                                       .sort = 1,
                                       .has_snapshot = true}));
  EXPECT_FALSE(db_ok(db_->get_personal_group_state(root_)).has_value());
  EXPECT_FALSE(db_ok(db_->get_personal_group_state("group_id_unknown")).has_value());
}

}  // namespace
}  // namespace tvl_cloud::personal
