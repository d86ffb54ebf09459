#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_http/client.h"
#include "tvl_sync/error.h"
#include "tvl_sync/report.h"

namespace tvl_sync {
namespace {

using Kind = SyncError::Kind;

TEST(SyncErrorText, EveryKindShowsItsText) {
  struct Case {
    SyncError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SyncError::of(Kind::NotConfigured), "Sync not configured"},
      {SyncError::of(Kind::Disabled), "Sync disabled"},
      {SyncError::http({tvl_http::HttpError::Kind::Timeout, "Operation timed out after 30000 ms"}),
       "HTTP error: Operation timed out after 30000 ms"},
      {SyncError::webdav(409, "Conflict"), "WebDAV error: 409 - Conflict"},
      // An unreadable body leaves the text ending in the separator's blank.
      {SyncError::webdav(507, ""), "WebDAV error: 507 - "},
      {SyncError::api(422, "Validation Failed"), "API error: 422 - Validation Failed"},
      {SyncError::of(Kind::Json, "missing field `checksum` at line 1 column 40"),
       "JSON error: missing field `checksum` at line 1 column 40"},
      {SyncError::of(Kind::Io, "No space left on device"), "IO error: No space left on device"},
      {SyncError::database(tvl_db::DbError::store("MDB_MAP_FULL")), "Database error: Database error: MDB_MAP_FULL"},
      {SyncError::database(tvl_db::DbError::plain("disk gone")), "Database error: disk gone"},
      {SyncError::of(Kind::InvalidUrl, "URL is empty"), "Invalid URL: URL is empty"},
      {SyncError::of(Kind::AuthenticationFailed), "Authentication failed"},
      {SyncError::of(Kind::RemoteNotFound), "Remote file not found"},
      {SyncError::of(Kind::Conflict), "Conflict: local and remote both modified"},
      {SyncError::of(Kind::InvalidAccountType, "local account doesn't support cloud sync"),
       "Invalid account type: local account doesn't support cloud sync"},
      {SyncError::of(Kind::Sync, "Cannot find data directory"), "Sync error: Cannot find data directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

tvl_models::SyncActionResult action(bool success, std::string name) {
  return {.success = success, .action = std::move(name), .message = "m", .timestamp = 1700000000,
          .local_time = 1, .remote_time = 2, .conflict = tvl_models::BackupConflictInfo{}};
}

TEST(ToCloudReport, NamesTheDirectionAndCountsOneUpdateForWhatWasDone) {
  struct Case {
    bool success;
    const char* action;
    const char* cloud_action;
    std::uint32_t updated;
  };
  const std::vector<Case> cases = {
      {true, "upload", "push", 1},    {true, "download", "pull", 1},  {false, "download", "pull", 0},
      {true, "none", "sync", 0},      {false, "conflict", "conflict", 0}, {true, "Upload", "sync", 1},
      {true, "smart", "sync", 1},
  };
  for (const auto& c : cases) {
    const auto report = to_cloud_report(action(c.success, c.action), "tray");
    EXPECT_EQ(report.action, c.cloud_action) << c.action;
    EXPECT_EQ(report.stats, (tvl_models::SyncStats{0, c.updated, 0, 0})) << c.action;
    EXPECT_EQ(report.success, c.success);
    EXPECT_EQ(report.message, "m");
    EXPECT_EQ(report.timestamp, 1700000000);
    EXPECT_TRUE(report.changes.empty());
    EXPECT_TRUE(report.failures.empty());
  }
  // An empty label is still a source: the key is written.
  const auto unlabelled = to_cloud_report(action(true, "upload"), "");
  ASSERT_TRUE(unlabelled.source.has_value());
  EXPECT_NE(unlabelled.serialize().find(R"("source":"")"), std::string::npos);
}

TEST(FailureSummary, TheCountDecidesAndTheFirstErrorIsCutAt160Characters) {
  const std::string long_error = std::string(150, 'a') + std::string(50, 'b');
  // 160 characters of which the last ten are two bytes each.
  const std::string wide_error = std::string(150, 'c') + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "é";
    return s;
  }();
  struct Case {
    const char* name;
    std::uint32_t failed;
    std::vector<tvl_models::CloudSnippetFailure> failures;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing failed", 0, {}, "Push completed"},
      {"a list beside a count of 0", 0, {{"s1", "Remote file not found"}}, "Push completed"},
      {"a count without a list", 2, {}, "Push completed"},
      {"one failure", 1, {{"s1", "Remote file not found"}}, "Push completed. First error: Remote file not found (x1)"},
      {"the first of three", 3, {{"s1", "first"}, {"s2", "second"}, {"s3", "third"}},
       "Push completed. First error: first (x3)"},
      {"a long first error", 1, {{"s1", long_error}},
       "Push completed. First error: " + long_error.substr(0, 160) + " (x1)"},
      {"characters, not bytes", 1, {{"s1", wide_error}},
       "Push completed. First error: " + wide_error.substr(0, 150 + 2 * 10) + " (x1)"},
  };
  for (const auto& c : cases) {
    SyncTally tally;
    tally.stats.failed = c.failed;
    tally.failures = c.failures;
    EXPECT_EQ(append_failure_summary("Push completed", tally), c.expected) << c.name;
  }
  EXPECT_EQ(summarize_failures({}), "");
}

}  // namespace
}  // namespace tvl_sync
