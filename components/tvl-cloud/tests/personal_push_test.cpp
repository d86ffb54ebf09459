// The push of personal snippets against the fake: the size bound of a
// document, the refusals counted with their texts, six uploads open at
// once, a version conflict settled on checksums and then by the later edit
// (the losing text kept as a file version), and the re-creation of a
// snippet the service does not hold at each base it may be given.
#include <gtest/gtest.h>

#include <chrono>

#include "sync_fixture.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_testing/log_capture.h"

namespace tvl_cloud::personal {
namespace {

using tvl_cloud::test::db_ok;
using tvl_cloud::test::kNewer;
using tvl_cloud::test::ok;

class PersonalPushTest : public tvl_cloud::test::SyncTest {
 protected:
  tvl_models::Snippet local(const std::string& description, const std::string& text) {
    nlohmann::json raw = {{"description", description},
                          {"public", false},
                          {"files", {{{"filename", "a.txt"}, {"content", text}, {"env", "plain"},
                                      {"abbr", "a"}}}}};
    return db_ok(db_->create_snippet(root_, raw.dump()));
  }

  // This device's snippet as the service holds it after `versions`
  // uploads, with its file's text replaced and its time `updated`.
  void on_cloud(const tvl_models::Snippet& s, const std::string& text, int versions,
                std::optional<std::string> updated = std::nullopt) {
    auto copy = s;
    if (updated) copy.updated_at = *updated;
    auto files = ok(collect_files(*db_, s));
    for (int v = 0; v < versions; ++v) {
      files[0].content = text + (v + 1 == versions ? "" : std::to_string(v));
      const auto payload = build_personal_gist_payload(copy, files, std::nullopt);
      ok(client().put_personal_gist(s.key, v, payload));
    }
  }

  tvl_cloud::CloudResult<void> push() {
    return push_personal_gists(ctx(), client(), report_, std::nullopt);
  }

  std::string text_of(const tvl_models::Snippet& s) {
    const auto fresh = db_ok(db_->get_snippet_raw(s.key)).value();
    return db_ok(db_->get_file(fresh.files.at(0))).value().content;
  }

  PullReport report_;
};

TEST_F(PersonalPushTest, ADocumentOfHalfAMebibyteIsTheLargestSent) {
  auto sized = [&](std::size_t bytes) {
    auto s = local("Big", "x");
    const auto files = ok(collect_files(*db_, s));
    const auto base = build_personal_gist_payload(s, files, db_ok(db_->get_group(root_)));
    auto file = files[0];
    file.content = std::string(bytes - base.size() + 1, 'x');
    db_ok(db_->update_file(file.key, file));
    return s.key;
  };
  const auto fits = sized(kMaxGistPayload);
  const auto over = sized(kMaxGistPayload + 1);
  PullReport listed;
  const auto candidates = ok(gist_push_candidates(*db_, fits, listed));
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].payload.size(), kMaxGistPayload);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    report_ = {};
    ok(push());
    EXPECT_EQ(report_.stats.failed, 1u);
    ASSERT_EQ(report_.failures.size(), 1u);
    EXPECT_EQ(report_.failures[0].snippet_key, over);
    EXPECT_EQ(report_.failures[0].error, "snippet exceeds 512KB, skipped");
  }
  EXPECT_EQ(fake_.snippet_version(tvl_cloud::test::kToken, fits), 1);
  EXPECT_FALSE(fake_.snippet_version(tvl_cloud::test::kToken, over).has_value());
}

TEST_F(PersonalPushTest, UploadsAreRecordedAndAnUnchangedSnippetCostsNoRequest) {
  for (int i = 0; i < 10; ++i) local("S" + std::to_string(i), "t" + std::to_string(i));
  fake_.inject("PUT /sync/me/snippets/{id}", {.status = 0, .delay = std::chrono::milliseconds(150)});
  ok(push());
  EXPECT_EQ(report_.stats.created, 10u);
  EXPECT_EQ(report_.changes.size(), 10u);
  EXPECT_EQ(fake_.most_in_flight(), 6);
  fake_.clear_requests();
  report_ = {};
  ok(push());
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(report_.stats, tvl_models::SyncStats{});
}

TEST_F(PersonalPushTest, RefusalsAreCountedWithTheirTexts) {
  struct Case {
    int status;
    const char* body;
    const char* listed;
  } cases[] = {
      {403, R"({"code":"forbidden","message":"over quota"})", "over quota"},
      {413, R"({"code":"too_large","message":"too big"})", "too big"},
      {401, R"({"code":"unauthorized","message":"x"})",
       "Unauthorized (401): please sign in to TVL Cloud again"},
  };
  const auto s = local("One", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    report_ = {};
    answer("PUT /sync/me/snippets/{id}", c.status, c.body);
    ok(push());
    ASSERT_EQ(report_.failures.size(), 1u);
    EXPECT_EQ(report_.failures[0].snippet_key, s.key);
    EXPECT_EQ(report_.failures[0].error, c.listed);
    EXPECT_FALSE(db_ok(db_->get_personal_gist_state(s.key)).has_value());
  }
}

TEST_F(PersonalPushTest, AConflictWhoseCloudCopyIsGoneRecreatesItAtTheConflictsVersion) {
  const auto s = local("One", "mine");
  on_cloud(s, "theirs", 7);
  fake_.inject("GET /me/snippets/{id}",
               {.status = 404, .body = R"({"code":"not_found","message":"gone"})", .times = 1});
  tvl_testing::LogCapture log;
  ok(push());
  EXPECT_TRUE(log.contains("[TVLCloud] personal gist " + s.key +
                           " missing on cloud; recreating at base_version=7"));
  EXPECT_EQ(report_.stats.updated, 1u);
  EXPECT_EQ(db_ok(db_->get_personal_gist_state(s.key)).value().cloud_version, 8);
}

TEST_F(PersonalPushTest, AConflictOfTwoEditsGoesToTheLaterAndATieToThisDevice) {
  struct Case {
    const char* name;
    std::optional<std::string> cloud_time;  // none: the same instant as here
    const char* text_after;
    const char* line;
    const char* loser;  // kept as a version of the file
  } cases[] = {
      {"tie", std::nullopt, "mine", " LWW local (put 409, same id)", "theirs"},
      {"later there", kNewer, "theirs", " LWW remote (put 409, same id)", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = local(std::string("Both ") + c.name, "mine");
    // Both sides changed since the state both last agreed on.
    db_ok(db_->put_personal_gist_state(
        {.snippet_id = s.key, .cloud_version = 1, .checksum = "agreed-long-ago"}));
    on_cloud(s, "theirs", 2, c.cloud_time);
    report_ = {};
    tvl_testing::LogCapture log;
    ok(push());
    EXPECT_TRUE(log.contains("[TVLCloud] conflict " + s.key + c.line));
    EXPECT_EQ(text_of(s), c.text_after);
    EXPECT_EQ(report_.stats.updated, 1u);
    EXPECT_EQ(report_.stats.failed, 0u);
    const auto file = db_ok(db_->get_snippet_raw(s.key)).value().files.at(0);
    const auto kept = db_ok(db_->list_file_versions(file, 0));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(0).content, c.loser);
  }
}

TEST_F(PersonalPushTest, RecreatingAtEachBase) {
  struct Case {
    std::int64_t suggested;
    int held_there;  // versions the service holds of it
    const char* sent;
    tvl_models::SyncStats stats;
  } cases[] = {
      {0, 0, "0", {.created = 1}},
      {-1, 0, "0", {.created = 1}},
      {12, 0, "12", {.failed = 1}},
      {0, 5, "0 5", {.updated = 1}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    const auto s = local("R" + std::to_string(n++), "text");
    if (c.held_there) on_cloud(s, "older", c.held_there);
    report_ = {};
    auto candidates = ok(gist_push_candidates(*db_, s.key, report_));
    ASSERT_EQ(candidates.size(), 1u);
    fake_.clear_requests();
    ok(recreate_personal_gist(*db_, client(), candidates[0], c.suggested, report_));
    std::string sent;
    for (const auto& r : fake_.requests()) {
      if (!sent.empty()) sent += " ";
      sent += r.target.substr(r.target.find('=') + 1);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(report_.stats, c.stats);
  }
}

TEST_F(PersonalPushTest, OneSnippetByKey) {
  const auto s = local("One", "1");
  local("Two", "2");
  ok(push_personal_gists(ctx(), client(), report_, s.key));
  EXPECT_EQ(report_.stats.created, 1u);
  const auto missing = push_personal_gists(ctx(), client(), report_, "snippet_id_nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Snippet not found locally");
  EXPECT_EQ(missing.error().status, 404);
}

}  // namespace
}  // namespace tvl_cloud::personal
