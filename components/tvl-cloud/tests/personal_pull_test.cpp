// The pull of personal changes against the fake: another device's snippets
// with their group arrive and are remembered, six fetches at most at once,
// the request bodies and the page cap, and the cursor rules: the largest
// place of each kind, a stored cursor never taken back, a cursor held
// below a snippet that could not be applied and the order cursor held for
// a missing parent, and none stored by a pull that fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sync_fixture.h"
#include "tvl_testing/log_capture.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;
using tvl_cloud::test::ok;

class PersonalPullTest : public tvl_cloud::test::SyncTest {
 protected:
  // One pull as the run makes it, from the stored settings.
  tvl_cloud::CloudResult<void> pull() {
    changed_ = false;
    return pull_personal(ctx(), client(), config(), report_, changed_);
  }

  std::vector<std::string> pull_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests())
      if (r.path == "/sync/me/pull") out.push_back(r.body);
    return out;
  }

  void set_cursors(std::optional<std::string> gist, std::optional<std::string> group,
                   std::optional<std::string> order) {
    db_ok(db_->update_config([&](tvl_models::Config& c) {
      c.cloud_personal_gist_cursor = gist;
      c.cloud_personal_group_cursor = group;
      c.cloud_personal_order_cursor = order;
    }));
  }

  PullReport report_;
  bool changed_ = false;
};

TEST_F(PersonalPullTest, AnotherDevicesSnippetsArriveInTheirGroupAndAreRemembered) {
  auto work = db_ok(other_->create_group("Work", other_root_));
  const auto mail = other_snippet("Mail", {{"sig.txt", "Regards"}}, work.key);
  const auto home = other_snippet("Home", {{"addr.txt", "1 Road"}});
  ok(client().put_personal_group(work.key, "Work", std::nullopt));
  upload(mail);
  upload(home);

  ok(pull());
  EXPECT_TRUE(changed_);
  EXPECT_EQ(report_.stats.created, 2u);
  EXPECT_EQ(report_.stats.failed, 0u);
  const auto here = db_ok(db_->get_snippet_raw(mail.key)).value();
  EXPECT_EQ(here.super_key, work.key);
  EXPECT_EQ(db_ok(db_->get_group(work.key)).value().title, "Work");
  EXPECT_EQ(db_ok(db_->get_personal_gist_state(home.key)).value().cloud_version, 1);
  const auto stored = config();
  EXPECT_TRUE(stored.cloud_personal_gist_cursor.has_value());
  EXPECT_TRUE(stored.cloud_personal_group_cursor.has_value());
  EXPECT_EQ(pull_bodies().at(0), "{}");

  // Nothing new: one page from the stored cursors, nothing fetched.
  fake_.clear_requests();
  ok(pull());
  EXPECT_FALSE(changed_);
  EXPECT_TRUE(seen_of("GET", "/me/snippets/").empty());
  EXPECT_EQ(pull_bodies().size(), 1u);
  EXPECT_NE(pull_bodies().at(0).find(*stored.cloud_personal_gist_cursor), std::string::npos);
}

TEST_F(PersonalPullTest, TenFetchesKeepSixOpen) {
  for (int i = 0; i < 10; ++i) upload(other_snippet("S" + std::to_string(i), {{"a.txt", "x"}}));
  fake_.inject("GET /me/snippets/{id}", {.status = 0, .delay = std::chrono::milliseconds(150)});
  ok(pull());
  EXPECT_EQ(report_.stats.created, 10u);
  EXPECT_EQ(seen_of("GET", "/me/snippets/").size(), 10u);
  EXPECT_EQ(fake_.most_in_flight(), 6);
}

// Pages the fake is made to answer, and the cursors the pull stores.
TEST_F(PersonalPullTest, CursorRules) {
  struct Case {
    const char* name;
    std::optional<std::string> before[3];
    const char* page;
    std::optional<std::string> after[3];
  } cases[] = {
      {"an empty answer keeps every cursor", {"5|a", std::nullopt, "7|_root"}, "{}",
       {"5|a", std::nullopt, "7|_root"}},
      {"negative times keep their sign; equal times take the greater key",
       {},
       R"({"deleted":[{"snippet_id":"snippet_id_a","updated_at":-4},
                      {"snippet_id":"snippet_id_b","updated_at":-4}],
           "groups":[{"group_id":"group_id_g","title":"G","updated_at":-9,
                      "deleted_at":-9}]})",
       {"-4|snippet_id_b", "-9|group_id_g", std::nullopt}},
      {"a smaller page never takes a stored cursor back",
       {"50|snippet_id_z", "50|group_id_z", std::nullopt},
       R"({"deleted":[{"snippet_id":"snippet_id_a","updated_at":3}],
           "groups":[{"group_id":"group_id_g","updated_at":3,"deleted_at":3}]})",
       {"50|snippet_id_z", "50|group_id_z", std::nullopt}},
      {"an order of the root group is placed and named _root",
       {},
       R"({"orders":[{"parent_id":null,"child_ids":[],"rev":2,"updated_at":8}]})",
       {std::nullopt, std::nullopt, "8|_root"}},
      {"an order waiting for a parent this device lacks holds the order cursor",
       {std::nullopt, std::nullopt, "1|_root"},
       R"({"orders":[{"parent_id":"group_id_missing","child_ids":[],"rev":2,"updated_at":8}],
           "deleted":[{"snippet_id":"snippet_id_a","updated_at":9}]})",
       {"9|snippet_id_a", std::nullopt, "1|_root"}},
      {"an order whose parent was deleted there does not hold it",
       {std::nullopt, std::nullopt, "1|_root"},
       R"({"orders":[{"parent_id":"group_id_gone","child_ids":[],"rev":2,"updated_at":8}],
           "groups":[{"group_id":"group_id_gone","updated_at":7,"deleted_at":7}]})",
       {std::nullopt, "7|group_id_gone", "8|group_id_gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_cursors(c.before[0], c.before[1], c.before[2]);
    answer("POST /sync/me/pull", 200, c.page);
    fake_.clear_requests();
    ok(pull());
    const auto stored = config();
    EXPECT_EQ(stored.cloud_personal_gist_cursor, c.after[0]);
    EXPECT_EQ(stored.cloud_personal_group_cursor, c.after[1]);
    EXPECT_EQ(stored.cloud_personal_order_cursor, c.after[2]);
    EXPECT_EQ(pull_bodies().size(), 1u);
  }
}

TEST_F(PersonalPullTest, TheRequestBodiesAndThePageCap) {
  set_cursors("", "3|group_id_a", std::nullopt);
  answer("POST /sync/me/pull", 200, R"({"next_group_cursor":"4|group_id_b"})");
  ok(pull());
  const auto bodies = pull_bodies();
  ASSERT_EQ(bodies.size(), 30u);
  EXPECT_EQ(bodies.at(0), R"({"group_cursor":"3|group_id_a"})");
  EXPECT_EQ(bodies.at(1), R"({"group_cursor":"4|group_id_b"})");
  EXPECT_EQ(config().cloud_personal_group_cursor, "3|group_id_a");
}

TEST_F(PersonalPullTest, ASnippetThatCannotBeAppliedHoldsTheCursorUntilItIs) {
  const auto first = other_snippet("First", {{"a.txt", "1"}});
  const auto broken = other_snippet("Broken", {{"b.txt", "2"}});
  const auto last = other_snippet("Last", {{"c.txt", "3"}});
  upload(first);
  // A document without its snippet: this device cannot apply it.
  ok(client().put_personal_gist(broken.key, 0, R"({"files":[],"group":null})"));
  upload(last);

  ok(pull());
  EXPECT_EQ(report_.stats.created, 2u);
  EXPECT_EQ(report_.stats.failed, 1u);
  ASSERT_EQ(report_.failures.size(), 1u);
  EXPECT_EQ(report_.failures[0].snippet_key, broken.key);
  const auto held = config().cloud_personal_gist_cursor;
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->ends_with("|" + first.key)) << *held;

  // Mended on the service: the next pull meets it again and moves on.
  upload(broken, 1);
  report_ = {};
  ok(pull());
  EXPECT_EQ(report_.stats.failed, 0u);
  EXPECT_TRUE(db_ok(db_->get_snippet_raw(broken.key)).has_value());
  EXPECT_TRUE(config().cloud_personal_gist_cursor->ends_with("|" + broken.key));
}

TEST_F(PersonalPullTest, AFetchThatFailsOtherwiseThanGoneIsCountedAndA404OnlyWarned) {
  const auto one = other_snippet("One", {{"a.txt", "1"}});
  upload(one);
  answer("GET /me/snippets/{id}", 500, R"({"code":"boom","message":"down"})");
  ok(pull());
  EXPECT_EQ(report_.stats.failed, 1u);
  EXPECT_EQ(report_.failures.at(0).error, "API error 500 Some(\"boom\"): down");
  EXPECT_FALSE(config().cloud_personal_gist_cursor.has_value());

  report_ = {};
  answer("GET /me/snippets/{id}", 404, R"({"code":"not_found","message":"gone"})");
  tvl_testing::LogCapture log;
  ok(pull());
  EXPECT_EQ(report_.stats, tvl_models::SyncStats{});
  EXPECT_TRUE(report_.failures.empty());
  EXPECT_TRUE(log.contains("[TVLCloud] personal gist " + one.key +
                           " GET 404; leave local, push will recreate"));
  EXPECT_TRUE(config().cloud_personal_gist_cursor.has_value());
}

TEST_F(PersonalPullTest, APullThatFailsOnItsThirdPageStoresNoCursor) {
  fake_.set_page_size(1);
  for (const char* name : {"A", "B", "C"}) upload(other_snippet(name, {{"a.txt", name}}));
  fake_.inject("GET /me/snippets/{id}", {.status = 0, .delay = std::chrono::milliseconds(300)});
  std::jthread breaker([this] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pull_bodies().size() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer("POST /sync/me/pull", 500, R"({"code":"boom","message":"down"})");
  });
  const auto failed = pull();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "API error 500 Some(\"boom\"): down");
  EXPECT_EQ(report_.stats.created, 2u);
  EXPECT_FALSE(config().cloud_personal_gist_cursor.has_value());
}

}  // namespace
}  // namespace tvl_cloud::personal
