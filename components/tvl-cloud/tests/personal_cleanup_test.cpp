// The clean-ups of a personal pass on a real store: the other device's
// mark taken out and the snippet offered to the next push, the duplicate
// clones of one group collapsed to the one that ranks first, twins that
// differ in an abbreviation both kept; and the reports the passes merge.
#include <gtest/gtest.h>

#include "store_fixture.h"
#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_testing/log_capture.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;

class CleanupTest : public tvl_cloud::test::StoreTest {
 protected:
  tvl_models::Snippet clone(const std::string& description, const std::string& abbr = "hi") {
    nlohmann::json raw = {{"description", description},
                          {"public", false},
                          {"files", {{{"filename", "a.txt"}, {"content", "Hello"}, {"env", "plain"},
                                      {"abbr", abbr}}}}};
    return db_ok(db_->create_snippet(root_, raw.dump()));
  }
  bool exists(const tvl_models::Snippet& s) {
    return db_ok(db_->get_snippet_raw(s.key)).has_value();
  }
  void in_step(const tvl_models::Snippet& s) {
    db_ok(db_->put_personal_gist_state({.snippet_id = s.key, .cloud_version = 1, .checksum = "c"}));
  }
};

TEST_F(CleanupTest, TheMarkIsTakenOutAndTheSnippetOfferedToThePush) {
  const auto s = clone(std::string("Hi") + std::string(kForkMark));
  in_step(s);
  EXPECT_TRUE(strip_legacy_fork_marks(*db_).value());
  EXPECT_EQ(db_ok(db_->get_snippet_raw(s.key)).value().description, "Hi");
  EXPECT_EQ(db_ok(db_->get_personal_gist_state(s.key)).value().checksum, "");
  EXPECT_FALSE(strip_legacy_fork_marks(*db_).value());
}

TEST_F(CleanupTest, TheSurvivorOfDuplicateClones) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, bool>> members;  // (marked, in step), made in this order
    int survivor;
  } cases[] = {
      {"the one in step wins over one never synced", {{true, false}, {true, true}}, 1},
      {"then an unmarked one over a marked one", {{true, false}, {false, false}}, 1},
      {"no marked member: left alone", {{false, false}, {false, false}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& s : db_ok(db_->get_snippets_raw())) db_ok(db_->delete_personal_snippet_local(s.key));
    std::vector<tvl_models::Snippet> made;
    for (const auto& [is_marked, is_in_step] : c.members) {
      made.push_back(clone(is_marked ? std::string("Hi") + std::string(kForkMark) : "Hi"));
      if (is_in_step) in_step(made.back());
    }
    tvl_testing::LogCapture log;
    const bool changed = collapse_same_fingerprint_clones(*db_).value();
    EXPECT_EQ(changed, c.survivor >= 0);
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(exists(made[i]), c.survivor < 0 || static_cast<int>(i) == c.survivor) << i;
    }
    if (c.survivor >= 0) {
      EXPECT_TRUE(log.contains("[TVLCloud] collapse duplicate " + made[1 - c.survivor].key +
                               " in " + root_ + " (same fingerprint; kept " +
                               made[c.survivor].key + ")"));
    }
  }
}

TEST_F(CleanupTest, TwinsThatDifferInAnAbbreviationAreBothKept) {
  const auto a = clone(std::string("Hi") + std::string(kForkMark), "hi");
  const auto b = clone("Hi", "hey");
  EXPECT_FALSE(collapse_same_fingerprint_clones(*db_).value());
  EXPECT_TRUE(exists(a));
  EXPECT_TRUE(exists(b));
}

TEST(SyncReports, PersonalAndMerged) {
  PullReport parts{.stats = {.created = 3, .updated = 1},
                   .changes = {{"s1", "created"}},
                   .failures = {}};
  const auto personal = personal_report("sync", parts);
  EXPECT_EQ(personal.message, "TVL Cloud personal: 3 created, 1 updated, 0 deleted, 0 failed");
  EXPECT_TRUE(personal.success);

  struct Case {
    bool first_ok, second_ok;
    std::optional<std::string> first_source, second_source;
    bool success;
    std::optional<std::string> source;
  } cases[] = {
      {true, true, std::nullopt, std::nullopt, true, std::nullopt},
      {true, false, std::nullopt, "tray", false, "tray"},
      {false, true, "auto", "tray", false, "auto"},
  };
  for (const auto& c : cases) {
    auto first = empty_personal_report("");
    first.success = c.first_ok;
    first.source = c.first_source;
    first.stats.deleted = 2;
    first.failures = {{"g1", "x"}};
    auto second = personal;
    second.success = c.second_ok;
    second.source = c.second_source;
    second.failures = {{"s9", "y"}};
    const auto merged = merge_cloud_reports(first, second);
    EXPECT_EQ(merged.action, "sync");
    EXPECT_EQ(merged.message, "; TVL Cloud personal: 3 created, 1 updated, 0 deleted, 0 failed");
    EXPECT_EQ(merged.success, c.success);
    EXPECT_EQ(merged.source, c.source);
    EXPECT_EQ(merged.stats, (tvl_models::SyncStats{.created = 3, .updated = 1, .deleted = 2}));
    ASSERT_EQ(merged.failures.size(), 2u);
    EXPECT_EQ(merged.failures[0].snippet_key, "g1");
  }
}

}  // namespace
}  // namespace tvl_cloud::personal
