// The pushes of groups, child orders and deletions against the fake: six
// requests open at most, a parent of over 200 children left out, a service
// without the order route keeping what it took, deletions at their base
// version, a group moved into an organisation taken as deleted, a snippet
// edited there since not deleted, and no deletion at all from a library
// that looks lost.
#include <gtest/gtest.h>

#include <chrono>

#include "sync_fixture.h"
#include "tvl_testing/log_capture.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;
using tvl_cloud::test::ok;

class TreePushTest : public tvl_cloud::test::SyncTest {
 protected:
  tvl_models::Snippet local(const std::string& description) {
    nlohmann::json raw = {{"description", description},
                          {"public", false},
                          {"files", {{{"filename", "a.txt"}, {"content", description},
                                      {"env", "plain"}, {"abbr", "a"}}}}};
    return db_ok(db_->create_snippet(root_, raw.dump()));
  }
  void gist_state(const std::string& id, std::int64_t version) {
    db_ok(db_->put_personal_gist_state(
        {.snippet_id = id, .cloud_version = version, .checksum = "c"}));
  }
  void group_state(const std::string& id) {
    db_ok(db_->put_personal_group_state({.group_id = id, .checksum = "c"}));
  }
  std::size_t gist_states() { return db_ok(db_->list_personal_gist_states()).size(); }
  std::size_t group_states() { return db_ok(db_->list_personal_group_states()).size(); }

  PullReport report_;
};

TEST_F(TreePushTest, SevenChangedGroupsSixAtATimeThenSnapshotted) {
  for (int i = 0; i < 7; ++i) db_ok(db_->create_group("G" + std::to_string(i), root_));
  fake_.inject("PUT /sync/me/groups/{id}", {.status = 0, .delay = std::chrono::milliseconds(150)});
  ok(push_personal_groups(ctx(), client()));
  EXPECT_EQ(seen_of("PUT", "/sync/me/groups/").size(), 7u);
  EXPECT_EQ(fake_.most_in_flight(), 6);
  for (const auto& s : db_ok(db_->list_personal_group_states())) EXPECT_TRUE(s.has_snapshot);
  EXPECT_EQ(group_states(), 7u);
  fake_.clear_requests();
  ok(push_personal_groups(ctx(), client()));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TreePushTest, AParentOfOver200ChildrenIsLeftOut) {
  const auto big = db_ok(db_->create_group("Big", root_));
  for (int i = 0; i < 201; ++i) db_ok(db_->create_group("C" + std::to_string(i), big.key));
  tvl_testing::LogCapture log;
  ok(push_personal_orders(ctx(), client()));
  EXPECT_TRUE(
      log.contains("[TVLCloud] personal order " + big.key + " has 201 children > 200, skip PUT"));
  const auto sent = seen_of("PUT", "/sync/me/orders");
  ASSERT_EQ(sent.size(), 1u);  // the root's
  EXPECT_TRUE(db_ok(db_->get_personal_order_state(root_)).has_value());
  EXPECT_FALSE(db_ok(db_->get_personal_order_state(big.key)).has_value());
}

TEST_F(TreePushTest, AServiceWithoutTheOrderRouteKeepsTheOrdersItTook) {
  std::vector<std::string> parents = {root_};
  for (int i = 0; i < 4; ++i) {
    const auto g = db_ok(db_->create_group("P" + std::to_string(i), root_));
    db_ok(db_->create_group("child", g.key));
    parents.push_back(g.key);
  }
  fake_.inject("PUT /sync/me/orders",
               {.status = 404, .body = R"({"code":"not_found","message":"no route"})", .times = 1});
  tvl_testing::LogCapture log;
  ok(push_personal_orders(ctx(), client()));
  EXPECT_EQ(seen_of("PUT", "/sync/me/orders").size(), parents.size());
  std::size_t recorded = 0;
  for (const auto& p : parents) recorded += db_ok(db_->get_personal_order_state(p)).has_value();
  EXPECT_EQ(recorded, parents.size() - 1);
  EXPECT_TRUE(log.contains("[TVLCloud] PUT /sync/me/orders 404"));
}

TEST_F(TreePushTest, SevenDeletionsAtTheirBaseVersionSixAtATime) {
  local("kept");
  for (int i = 0; i < 7; ++i) gist_state("snippet_id_gone" + std::to_string(i), 5);
  fake_.inject("DELETE /sync/me/snippets/{id}",
               {.status = 0, .delay = std::chrono::milliseconds(150)});
  ok(push_tombstones(ctx(), client(), report_));
  const auto sent = seen_of("DELETE", "/sync/me/snippets/");
  ASSERT_EQ(sent.size(), 7u);
  for (const auto& s : sent) EXPECT_TRUE(s.ends_with("?base_version=5")) << s;
  EXPECT_EQ(fake_.most_in_flight(), 6);
  EXPECT_EQ(report_.stats.deleted, 7u);
  EXPECT_EQ(gist_states(), 0u);
}

TEST_F(TreePushTest, DeletionRefusals) {
  struct Case {
    const char* name;
    const char* route;
    int status;
    const char* body;
    std::size_t requests;  // of the route
    tvl_models::SyncStats stats;
    std::size_t states_left;
  } cases[] = {
      {"a snippet edited there since is left for the pull", "DELETE /sync/me/snippets/{id}", 409,
       R"({"code":"version_conflict","message":"stale","current_version":9})", 1, {}, 0},
      {"a snippet refused otherwise stays", "DELETE /sync/me/snippets/{id}", 500,
       R"({"code":"boom","message":"down"})", 1, {.failed = 1}, 1},
      {"a group moved into an organisation is done", "DELETE /sync/me/groups/{id}", 409,
       R"({"code":"moved_to_org","message":"moved"})", 1, {}, 0},
      {"a group refused otherwise stays", "DELETE /sync/me/groups/{id}", 500,
       R"({"code":"boom","message":"down"})", 1, {.failed = 1}, 1},
  };
  local("kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool group = std::string_view(c.route).find("groups") != std::string_view::npos;
    if (group) {
      group_state("group_id_gone");
    } else {
      gist_state("snippet_id_gone", 3);
    }
    answer(c.route, c.status, c.body);
    fake_.clear_requests();
    report_ = {};
    ok(push_tombstones(ctx(), client(), report_));
    const auto path = group ? "/sync/me/groups/" : "/sync/me/snippets/";
    EXPECT_EQ(seen_of("DELETE", path).size(), c.requests);
    EXPECT_EQ(report_.stats, c.stats);
    EXPECT_EQ(group ? group_states() : gist_states(), c.states_left);
    fake_.clear_faults();
    db_ok(db_->delete_personal_gist_state("snippet_id_gone"));
    db_ok(db_->delete_personal_group_state("group_id_gone"));
  }
}

TEST_F(TreePushTest, ALibraryThatLooksLostDeletesNothing) {
  struct Case {
    const char* name;
    bool remove_root;
  } cases[] = {{"no snippet left while states remain", false}, {"no root group", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gist_state("snippet_id_a", 1);
    group_state("group_id_a");
    if (c.remove_root) {
      local("still here");
      db_ok(db_->remove_key(root_));
      ASSERT_FALSE(db_ok(db_->get_root_group()).has_value());
    }
    fake_.clear_requests();
    report_ = {};
    ok(push_tombstones(ctx(), client(), report_));
    EXPECT_TRUE(fake_.requests().empty());
    ASSERT_EQ(report_.failures.size(), 1u);
    EXPECT_EQ(report_.failures[0].error,
              "refusing to delete the cloud library: the local library is empty or unreadable");
    EXPECT_EQ(gist_states(), 1u);
    EXPECT_EQ(group_states(), 1u);
  }
}

}  // namespace
}  // namespace tvl_cloud::personal
