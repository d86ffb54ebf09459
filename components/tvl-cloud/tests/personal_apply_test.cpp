// Pulled snippets and deletions applied to a real store: every outcome of
// settling a downloaded snippet against the local one, what each leaves in
// the library and in the snippet's state, the documents refused before
// anything is written, and the remote deletions of edited and unedited
// snippets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store_fixture.h"
#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_apply.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"

namespace tvl_cloud::personal {
namespace {

using tvl_models::File;
using tvl_models::PersonalGistState;
using tvl_models::Snippet;
using tvl_cloud::test::db_ok;
using tvl_cloud::test::kNewer;

constexpr const char* kOlder = "2000-01-01T00:00:00Z";

class PersonalApplyTest : public tvl_cloud::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    local_ = add_snippet(root_, "Mail", {{"a.txt", "local text"}});
  }

  std::vector<File> files_of(const Snippet& s) { return collect_files(*db_, s).value(); }
  std::string checksum_of(const Snippet& s) { return gist_sync_checksum(s, files_of(s)); }
  std::string stored_text() {
    const auto f = db_ok(db_->get_file(local_.files[0]));
    return f ? f->content : "<gone>";
  }
  std::optional<PersonalGistState> state(const std::string& id) {
    return db_ok(db_->get_personal_gist_state(id));
  }

  // The cloud's copy of the local snippet with its file's text replaced.
  tvl_cloud::PersonalGistDetail remote(const std::string& text, const std::string& updated,
                                      std::int64_t version = 7) {
    auto s = db_ok(db_->get_snippet_raw(local_.key)).value();
    auto files = files_of(s);
    files[0].content = text;
    s.updated_at = updated;
    return {.snippet_id = s.key,
            .current_version = version,
            .checksum = "detail-sum",
            .content = nlohmann::json::parse(build_personal_gist_payload(s, files, std::nullopt))};
  }

  static tvl_cloud::PersonalGistDir entry(const std::string& id) {
    return {.snippet_id = id, .current_version = 7, .checksum = "cloud-sum"};
  }

  Snippet local_;
  PullReport report_;
};

// What a case starts from and what it must leave.
struct Outcome {
  const char* name;
  enum class Before { kNoLocal, kNoLocalWithState, kNoState, kStateOfLocal, kStateOfRemote,
                      kOtherState } before;
  const char* remote_text;
  const char* remote_updated;
  bool marked;  // the cloud's description bears the fork mark
  bool answer;
  const char* text_after;            // of the local file
  const char* checksum_after;        // "remote", "", "before" or "none"
  tvl_models::SyncStats stats;
  std::size_t versions;              // kept of the local file
};

class PersonalApplyOutcomes : public PersonalApplyTest,
                              public testing::WithParamInterface<Outcome> {};

TEST_P(PersonalApplyOutcomes, EachOutcomeLeavesWhatItMust) {
  using B = Outcome::Before;
  const Outcome& c = GetParam();
  auto detail = remote(c.remote_text, c.remote_updated);
  if (c.marked) {
    detail.content["snippet"]["description"] =
        detail.content["snippet"]["description"].get<std::string>() + std::string(kForkMark);
  }
  std::string id = local_.key;
  if (c.before == B::kNoLocal || c.before == B::kNoLocalWithState) {
    db_ok(db_->delete_personal_snippet_local(local_.key));
  }
  const auto remote_parsed = parse_gist_content(detail.content).value();
  const std::string remote_sum = gist_sync_checksum(remote_parsed.snippet, remote_parsed.files);
  std::optional<std::string> before;
  switch (c.before) {
    case B::kNoLocal:
    case B::kNoState:
      break;
    case B::kNoLocalWithState:
    case B::kOtherState:
      before = "something else";
      break;
    case B::kStateOfLocal:
      before = checksum_of(local_);
      break;
    case B::kStateOfRemote:
      before = remote_sum;
      break;
  }
  if (before) db_ok(db_->put_personal_gist_state({id, 3, *before, "old-cloud-sum"}));

  const auto applied = apply_fetched_gist(*db_, entry(id), detail, {}, report_);
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  EXPECT_EQ(*applied, c.answer);
  EXPECT_EQ(stored_text(), c.text_after);
  EXPECT_EQ(report_.stats, c.stats);
  EXPECT_EQ(report_.changes.size(), c.answer ? 1U : 0U);

  const auto after = state(id);
  const std::string want = c.checksum_after;
  if (want == "none") {
    EXPECT_FALSE(after.has_value());
  } else if (want == "before") {
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->checksum, *before);
    EXPECT_EQ(after->cloud_version, 3);
  } else {
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->checksum, want == "remote" ? remote_sum : want);
    if (want == "remote") {
      EXPECT_EQ(after->cloud_version, 7);
      EXPECT_EQ(after->remote_checksum, "cloud-sum");
    }
  }
  if (c.answer) {
    // Written as pulled, the mark taken out, and its state what it holds.
    const auto stored = db_ok(db_->get_snippet_raw(id)).value();
    EXPECT_FALSE(has_fork_mark(stored.description));
    EXPECT_EQ(checksum_of(stored), remote_sum);
  }
  const auto versions = db_ok(db_->list_file_versions(local_.files[0], 0));
  std::size_t kept = 0;
  for (const auto& v : versions) kept += v.source == "cloud-conflict" && v.content == "local text";
  EXPECT_EQ(kept, c.versions);
}

using B = Outcome::Before;
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonalApplyOutcomes,
    testing::Values(
        Outcome{"NoLocalNoStateIsCreated", B::kNoLocal, "remote text", kOlder, false, true,
                "remote text", "remote", {.created = 1}, 0},
        Outcome{"NoLocalAfterAStateIsUpdated", B::kNoLocalWithState, "remote text", kOlder, false,
                true, "remote text", "remote", {.updated = 1}, 0},
        Outcome{"SameContentConfirmsTheState", B::kOtherState, "local text", kOlder, false, false,
                "local text", "remote", {}, 0},
        Outcome{"SameContentWithAForkMarkForgetsTheChecksum", B::kOtherState, "local text",
                kOlder, true, false, "local text", "", {}, 0},
        Outcome{"OnlyTheCloudChangedIsApplied", B::kStateOfLocal, "remote text", kOlder, false,
                true, "remote text", "remote", {.updated = 1}, 0},
        Outcome{"OnlyThisDeviceChangedIsKept", B::kStateOfRemote, "remote text", kNewer, false,
                false, "local text", "before", {}, 0},
        Outcome{"WithoutAStateTheLocalCopyIsKept", B::kNoState, "remote text", kNewer, false,
                false, "local text", "none", {}, 0},
        Outcome{"BothChangedAndThisDeviceWroteLast", B::kOtherState, "remote text", kOlder, false,
                false, "local text", "before", {}, 0},
        Outcome{"BothChangedAndTheCloudWroteLastKeepsTheLocalText", B::kOtherState, "remote text",
                kNewer, false, true, "remote text", "remote", {.updated = 1}, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PersonalApplyTest, SharedKeysAreNeitherFetchedNorApplied) {
  const std::string shared = "shared_snippet_id_g_snippet_id_1";
  EXPECT_FALSE(gist_fetch_plan(*db_, entry(shared)));
  auto detail = remote("x", kNewer);
  detail.content["snippet"]["key"] = shared;
  EXPECT_FALSE(apply_fetched_gist(*db_, entry(shared), detail, {}, report_).value());
  EXPECT_FALSE(db_ok(db_->get_snippet_raw(shared)).has_value());
}

TEST_F(PersonalApplyTest, OnlyChangedEntriesAreFetched) {
  const auto e = entry(local_.key);
  EXPECT_TRUE(gist_fetch_plan(*db_, e));
  db_ok(db_->put_personal_gist_state({local_.key, 7, "sum", "cloud-sum"}));
  EXPECT_FALSE(gist_fetch_plan(*db_, e));
  auto other = e;
  other.current_version = 8;
  EXPECT_TRUE(gist_fetch_plan(*db_, other));
  other = e;
  other.checksum.reset();
  EXPECT_TRUE(gist_fetch_plan(*db_, other));
  db_ok(db_->put_personal_gist_state({local_.key, 7, "sum", ""}));
  EXPECT_TRUE(gist_fetch_plan(*db_, e));
}

TEST(PersonalMerge, DecisionsAndLastWriter) {
  const std::optional<std::string> none;
  EXPECT_EQ(gist_merge_decision("a", "a", none), GistMergeDecision::ApplyRemote);
  EXPECT_EQ(gist_merge_decision("l", "r", none), GistMergeDecision::PushLocal);
  EXPECT_EQ(gist_merge_decision("l", "r", "l"), GistMergeDecision::ApplyRemote);
  EXPECT_EQ(gist_merge_decision("l", "r", "r"), GistMergeDecision::PushLocal);
  EXPECT_EQ(gist_merge_decision("l", "r", ""), GistMergeDecision::Conflict);
  EXPECT_EQ(decision_name(GistMergeDecision::PushLocal), "PushLocal");

  const auto at = [](const char* t) { return Snippet{.updated_at = t}; };
  EXPECT_TRUE(local_wins_conflict(at("2026-01-01T12:00:00+02:00"), at("2026-01-01T10:00:00Z")));
  EXPECT_FALSE(local_wins_conflict(at(""), at("2026-01-01T10:00:00Z")));
  EXPECT_TRUE(local_wins_conflict(at(""), at("garbage")));
  EXPECT_FALSE(local_wins_conflict(at("2026-01-01T10:00:00.001Z"),
                                   at("2026-01-01T10:00:00.002Z")));
  EXPECT_TRUE(local_wins_conflict(at("2026-01-01T10:00:00.0019Z"),
                                  at("2026-01-01T10:00:00.0011Z")));
}

TEST_F(PersonalApplyTest, TheGroupADocumentCarries) {
  const auto work = db_ok(db_->create_group("Work", root_));
  db_ok(db_->put_personal_group_state({.group_id = work.key,
                                       .checksum = group_meta_checksum(work),
                                       .title = "Work",
                                       .has_snapshot = true}));
  const auto s = add_snippet(work.key, "In work", {{"w.txt", "work text"}});
  auto renamed = work;
  renamed.title = "Work renamed";
  const auto detail_with = [&](const tvl_models::Group& g, const std::string& text) {
    auto files = files_of(s);
    files[0].content = text;
    return tvl_cloud::PersonalGistDetail{
        .snippet_id = s.key,
        .content = nlohmann::json::parse(build_personal_gist_payload(s, files, g))};
  };
  const auto in_step = [&] { db_ok(db_->put_personal_gist_state({s.key, 1, checksum_of(s), ""})); };

  // A group with a local deletion not yet pushed is left alone.
  in_step();
  ASSERT_TRUE(apply_fetched_gist(*db_, entry(s.key), detail_with(renamed, "one"), {work.key},
                                 report_)
                  .value());
  EXPECT_EQ(db_ok(db_->get_group(work.key))->title, "Work");
  // Otherwise a title changed only there is taken.
  db_ok(db_->put_personal_gist_state(
      {s.key, 1, checksum_of(db_ok(db_->get_snippet_raw(s.key)).value()), ""}));
  ASSERT_TRUE(apply_fetched_gist(*db_, entry(s.key), detail_with(renamed, "two"), {}, report_)
                  .value());
  EXPECT_EQ(db_ok(db_->get_group(work.key))->title, "Work renamed");
  // A group this device does not have is made under the root.
  tvl_models::Group fresh;
  fresh.key = "group_id_fresh";
  fresh.title = "Fresh";
  fresh.super_key = root_;
  db_ok(db_->put_personal_gist_state(
      {s.key, 1, checksum_of(db_ok(db_->get_snippet_raw(s.key)).value()), ""}));
  ASSERT_TRUE(apply_fetched_gist(*db_, entry(s.key), detail_with(fresh, "three"), {}, report_)
                  .value());
  EXPECT_EQ(db_ok(db_->get_group("group_id_fresh"))->super_key, root_);
}

// Documents that name keys other than their own are refused whole.
TEST_F(PersonalApplyTest, KeysADocumentMayNotWrite) {
  const auto other = add_snippet(root_, "Other", {{"o.txt", "other text"}});
  const struct {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* error;
  } cases[] = {
      {"the settings record as snippet", [](nlohmann::json& c) { c["snippet"]["key"] = "config_id_shared"; },
       "gist snippet key does not match its id: config_id_shared"},
      {"the settings record as file", [](nlohmann::json& c) { c["files"][0]["key"] = "config_id_shared"; },
       "Cloud file key does not fit its kind: config_id_shared"},
      {"another snippet's file",
       [&](nlohmann::json& c) { c["files"][0]["key"] = other.files[0]; },
       "Cloud file key belongs to another snippet: "},
      {"one file key twice",
       [](nlohmann::json& c) { c["files"].push_back(c["files"][0]); },
       "Cloud file key given twice: "},
  };
  const auto base = remote("remote text", kNewer);
  const auto e = entry(local_.key);
  // No local copy: the cloud's would be written at once.
  db_ok(db_->delete_personal_snippet_local(local_.key));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto detail = base;
    c.change(detail.content);
    const auto applied = apply_fetched_gist(*db_, e, detail, {}, report_);
    ASSERT_FALSE(applied.has_value());
    EXPECT_NE(applied.error().text().find(c.error), std::string::npos) << applied.error().text();
    EXPECT_FALSE(db_ok(db_->get_snippet_raw(local_.key)).has_value());
    EXPECT_FALSE(state(local_.key).has_value());
    EXPECT_EQ(db_ok(db_->get_file(other.files[0]))->content, "other text");
    EXPECT_EQ(db_ok(db_->get_file(other.files[0]))->super_key, other.key);
  }
  EXPECT_EQ(report_.stats, tvl_models::SyncStats{});
}

TEST_F(PersonalApplyTest, RemoteDeletions) {
  const auto edited = add_snippet(root_, "Edited", {{"e.txt", "e"}});
  const auto unedited = add_snippet(root_, "Unedited", {{"u.txt", "u"}});
  const auto stateless = add_snippet(root_, "Stateless", {{"s.txt", "s"}});
  db_ok(db_->put_personal_gist_state({edited.key, 1, "before the edit", ""}));
  db_ok(db_->put_personal_gist_state({unedited.key, 1, checksum_of(unedited), ""}));
  db_ok(db_->put_personal_gist_state({"snippet_id_gone", 1, "x", ""}));

  EXPECT_FALSE(apply_remote_delete(*db_, edited.key, report_).value());
  EXPECT_FALSE(apply_remote_delete(*db_, stateless.key, report_).value());
  EXPECT_TRUE(apply_remote_delete(*db_, unedited.key, report_).value());
  EXPECT_FALSE(apply_remote_delete(*db_, unedited.key, report_).value());
  EXPECT_FALSE(apply_remote_delete(*db_, "snippet_id_gone", report_).value());

  EXPECT_TRUE(db_ok(db_->get_snippet_raw(edited.key)).has_value());
  EXPECT_TRUE(db_ok(db_->get_snippet_raw(stateless.key)).has_value());
  EXPECT_FALSE(db_ok(db_->get_snippet_raw(unedited.key)).has_value());
  EXPECT_FALSE(db_ok(db_->get_file(unedited.files[0])).has_value());
  EXPECT_FALSE(state(unedited.key).has_value());
  EXPECT_FALSE(state("snippet_id_gone").has_value());
  EXPECT_EQ(state(edited.key)->checksum, "before the edit");
  EXPECT_EQ(report_.stats, tvl_models::SyncStats{.deleted = 1});
  EXPECT_EQ(report_.changes,
            (std::vector<tvl_models::CloudSnippetChange>{{unedited.key, "deleted"}}));
  EXPECT_EQ(report_.failures,
            (std::vector<tvl_models::CloudSnippetFailure>{
                {edited.key, "remote deleted but local edited; kept local"},
                {stateless.key, "remote deleted but local edited; kept local"}}));
}

}  // namespace
}  // namespace tvl_cloud::personal

namespace tvl_cloud::personal {
namespace {

// A snippet made as the main window makes one (its first file without a
// name, a second one added) travels through its document to an empty store
// and expands there by either abbreviation.
TEST_F(PersonalApplyTest, ASnippetMadeInTheMainWindowArrivesWhole) {
  tvl_models::FileInput first;
  first.content = "First text";
  first.env = "plain";
  first.abbr = ";one";
  tvl_models::RawSnippet raw;
  raw.description = "Two files";
  raw.files = {first};
  const auto made = db_ok(db_->create_snippet(root_, raw.serialize()));
  auto second = db_ok(db_->create_file(made.key, {.filename = "file2.txt", .env = "plain"}));
  second.content = "Second text";
  second.abbr = ";two";
  db_ok(db_->update_file(second.key, second));
  const auto stored = db_ok(db_->get_snippet_raw(made.key)).value();
  const auto files = files_of(stored);
  ASSERT_EQ(files.size(), 2U);
  ASSERT_EQ(files[0].filename, "");

  const tvl_cloud::PersonalGistDetail detail{
      .snippet_id = made.key,
      .current_version = 1,
      .content = nlohmann::json::parse(build_personal_gist_payload(stored, files, std::nullopt))};
  const tvl_testing::TempDir other_dir;
  const auto other = open_store(other_dir);
  db_ok(other->create_root_group());
  ASSERT_TRUE(apply_fetched_gist(*other, entry(made.key), detail, {}, report_).value());
  EXPECT_EQ(report_.stats, tvl_models::SyncStats{.created = 1});
  const auto arrived = db_ok(other->get_snippet_raw(made.key)).value();
  EXPECT_EQ(collect_files(*other, arrived).value().size(), 2U);
  EXPECT_EQ(db_ok(other->get_personal_gist_state(made.key))->checksum,
            gist_sync_checksum(stored, files));
  const auto triggers = db_ok(other->reset_triggers());
  std::vector<std::string> abbrs;
  for (const auto& t : *triggers) {
    abbrs.push_back(std::string(t.abbr()) + "=" + db_ok(other->current_content(t)).value_or(""));
  }
  std::ranges::sort(abbrs);
  EXPECT_EQ(abbrs, (std::vector<std::string>{";one=First text", ";two=Second text"}));
}

}  // namespace
}  // namespace tvl_cloud::personal
