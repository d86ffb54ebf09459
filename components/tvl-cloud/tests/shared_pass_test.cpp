// The shared organisation groups pass against the fake: a group an
// organisation shares appears read-only in the shared namespace, a second
// pass with nothing new sends only the listing and the pull, and a group
// the account loses is removed.
#include <gtest/gtest.h>

#include "sync_fixture.h"
#include "tvl_cloud/shared_content.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;
using tvl_cloud::test::kToken;
using tvl_cloud::test::ok;

constexpr char kSharer[] = "tok-2";

class SharedPassTest : public tvl_cloud::test::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    fake_.add_account(kSharer, {"acc-2", "bo@tvl.test", std::nullopt});
    fake_.add_org("org-1", "Acme", {{kSharer, "admin"}, {kToken, "member"}});
  }

  // A group the sharer shares with the whole organisation, one snippet in
  // it; its id on the service.
  std::string share() {
    const auto sharer = client(kSharer);
    const auto made = ok(sharer.create_org_group("org-1", "Team", "t.", true, std::nullopt));
    const auto s = other_snippet("Greeting", {{"hi.txt", "Hello team"}});
    auto group = db_ok(other_->get_group(other_root_)).value();
    group.children = {s.key};
    const auto files = ok(collect_files(*other_, s));
    const auto content = ok(tvl_cloud::build_shared_group_content(group, {s}, files, "t."));
    EXPECT_EQ(ok(sharer.put_group_content(made.group_id, 0, content)), 1);
    return made.group_id;
  }

  tvl_models::CloudSyncReport pass(bool& changed) {
    return ok(sync_shared_groups(ctx(), client(), changed));
  }
};

TEST_F(SharedPassTest, AGroupAppearsStaysAndGoesWhenTheAccountLosesIt) {
  const auto id = share();

  bool changed = false;
  auto report = pass(changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(report.message, "TVL Cloud pull: 1 updated, 0 revoked");
  EXPECT_EQ(report.action, "pull");
  EXPECT_EQ(report.stats.updated, 1u);
  const auto state = db_ok(db_->get_shared_group_state(id)).value();
  EXPECT_EQ(state.server_version, 1);
  EXPECT_EQ(state.org_id, "org-1");
  EXPECT_EQ(state.my_level, "expand");
  ASSERT_EQ(db_ok(db_->get_shared_groups()).size(), 1u);

  fake_.clear_requests();
  changed = false;
  report = pass(changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(report.message, "TVL Cloud already up to date");
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /sync/groups", "POST /sync/pull"}));

  fake_.remove_member("org-1", kToken);
  report = pass(changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(report.message, "TVL Cloud pull: 0 updated, 1 revoked");
  EXPECT_EQ(report.stats.deleted, 1u);
  EXPECT_TRUE(db_ok(db_->get_shared_groups()).empty());
  EXPECT_FALSE(db_ok(db_->get_shared_group_state(id)).has_value());
}

TEST_F(SharedPassTest, NothingSharedSendsNoPullAndAFailedFetchEndsThePass) {
  bool changed = false;
  auto report = pass(changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(report.message, "TVL Cloud already up to date");
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /sync/groups"}));

  share();
  answer("GET /groups/{id}/content", 500, R"({"code":"boom","message":"down"})");
  const auto failed = sync_shared_groups(ctx(), client(), changed);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "API error 500 Some(\"boom\"): down");
  EXPECT_TRUE(db_ok(db_->get_shared_groups()).empty());
}

TEST_F(SharedPassTest, LevelsAndAGroupMovedIntoTheOrganisation) {
  // This device's own group, shared by the account into the organisation:
  // the copy names the personal group it came from.
  const auto mine = db_ok(db_->create_group("Mine", root_));
  auto group = mine;
  group.children.clear();
  const auto made =
      ok(client(kSharer).create_org_group("org-1", "Mine", "", true, std::nullopt));
  ok(client(kSharer).put_group_content(
      made.group_id, 0, ok(tvl_cloud::build_shared_group_content(group, {}, {}, ""))));
  bool changed = false;
  pass(changed);
  EXPECT_EQ(db_ok(db_->get_group(mine.key)).value().cloud_shared_group_id, made.group_id);

  struct Case {
    const char* level;
    bool changed;
    const char* message;
  } cases[] = {
      {"manage", true, "TVL Cloud pull: 0 updated, 0 revoked"},
      {"manage", false, "TVL Cloud already up to date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    answer("POST /sync/pull", 200,
           nlohmann::json{{"acl", {{{"group_id", made.group_id}, {"level", c.level}}}}}.dump());
    changed = false;
    const auto report = pass(changed);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(db_ok(db_->get_shared_group_state(made.group_id)).value().my_level, c.level);
  }
}

}  // namespace
}  // namespace tvl_cloud::personal
