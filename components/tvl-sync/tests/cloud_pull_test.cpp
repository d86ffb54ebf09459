// The gist pull against each host's fake on 127.0.0.1, into a real store.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gist_sync_fixture.h"
#include "tvl_models/time_stamp.h"
#include "tvl_sync/gist.h"
#include "tvl_testing/log_capture.h"

namespace tvl_sync {
namespace {

using testing_support::FileSpec;
using testing_support::Host;
using testing_support::Machine;
using testing_support::meta;
using Fault = tvl_testing::GistHostFake::Fault;

class PullTest : public testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    machine.use(GetParam(), fake);
  }

  // A gist the program made: `files` and its metadata file.
  std::string add_ours(const std::string& tag, std::map<std::string, std::string> files,
                       const std::string& description = "notes") {
    std::map<std::string, std::string> abbrs;
    for (const auto& [name, _] : files) abbrs[name] = "ab-" + name;
    if (GetParam() == Host::kGitLab) {
      // A GitLab snippet holds one file; its metadata travels in the
      // older description form.
      return fake.add_gist(description + "|-|" + meta(tag, description, abbrs), false,
                           std::move(files));
    }
    files["tavrel-meta.json"] = meta(tag, description, abbrs);
    return fake.add_gist(description, false, std::move(files));
  }

  SyncResult<tvl_models::CloudSyncReport> pull() {
    return machine.engine().pull_from_cloud(machine.lock());
  }

  std::size_t listing_requests() {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r.method == "GET" && r.path == testing_support::gists_route(GetParam())) ++n;
    }
    return n;
  }

  tvl_testing::GistHostFake fake{GetParam()};
  Machine machine;
};

TEST_P(PullTest, AnEmptyAccountReportsZerosAndARootlessStoreFailsBeforeAnyGist) {
  auto report = pull().value();
  EXPECT_TRUE(report.success);
  EXPECT_EQ(report.action, "pull");
  EXPECT_EQ(report.message, "Pull completed: 0 created, 0 updated, 0 failed");
  EXPECT_TRUE(report.changes.empty());
  EXPECT_EQ(listing_requests(), 1U);

  for (const bool with_gist : {false, true}) {
    SCOPED_TRACE(with_gist);
    Machine rootless;
    rootless.use(GetParam(), fake);
    ASSERT_TRUE(rootless.db().remove_key(rootless.root()).has_value());
    if (with_gist) add_ours("", {{"a.txt", "A"}});
    auto failed = rootless.engine().pull_from_cloud(rootless.lock());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "Database error: Root group not found");
    EXPECT_EQ(rootless.db().get_snippets_raw().value().size(), 0U);
  }
}

TEST_P(PullTest, OnlyGistsWithOurMetadataComeInAndTheOthersAreLeftAsTheyWere) {
  const auto mine = add_ours("Work/Mail", {{"hello.txt", "Hello there"}});
  const auto theirs = fake.add_gist("my dotfiles", false, {{"vimrc", "set nu"}});
  const auto before = fake.gist(theirs).value();

  auto report = pull().value();
  EXPECT_EQ(report.message, "Pull completed: 1 created, 0 updated, 0 failed");
  ASSERT_EQ(report.changes.size(), 1U);
  EXPECT_EQ(report.changes[0].action, "created");
  EXPECT_EQ(machine.snippet_count(), 1U);
  EXPECT_FALSE(machine.by_gid(theirs).has_value());

  const auto pulled = machine.by_gid(mine).value();
  EXPECT_EQ(pulled.key, report.changes[0].snippet_key);
  EXPECT_EQ(pulled.flag, 0);
  EXPECT_EQ(pulled.description, "notes");
  EXPECT_EQ(machine.engine().get_group_path(pulled.super_key), "Work/Mail");
  EXPECT_EQ(machine.files(pulled.key),
            (std::map<std::string, std::string>{{"hello.txt", "Hello there"}}));
  const auto file = machine.db().get_file(pulled.files.at(0)).value().value();
  EXPECT_EQ(file.abbr, "ab-hello.txt");

  // A push after the pull sends nothing: the pulled snippet is in step and
  // the user's own gist was never taken in.
  fake.clear_requests();
  auto pushed = machine.engine().push_to_cloud(machine.lock()).value();
  EXPECT_EQ(pushed.message, "Push completed: 0 created, 0 updated, 0 deleted, 0 failed");
  EXPECT_EQ(fake.gist(theirs).value().files, before.files);
  EXPECT_EQ(fake.gist(theirs).value().updated_at, before.updated_at);
}

TEST_P(PullTest, AListingThatFailsOnALaterPageGivesNoReportAndSyncsNothing) {
  const std::size_t page = GetParam() == Host::kGitee ? 20 : 100;
  if (GetParam() == Host::kGitHub)
    GTEST_SKIP() << "GitHub's detail fetches make 200 gists slow; Gitee pages the same";
  for (std::size_t i = 0; i < 2 * page + 3; ++i) add_ours("", {{fmt::format("f{}.txt", i), "x"}});
  fake.inject("GET " + testing_support::gists_route(GetParam()),
              Fault{.status = 500, .body = "down", .after = 2});
  auto failed = pull();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "API error: 500 - down");
  EXPECT_EQ(listing_requests(), 3U);
  EXPECT_EQ(machine.snippet_count(), 0U);

  fake.clear_faults();
  auto report = pull().value();
  EXPECT_EQ(report.stats.created, 2 * page + 3);
}

TEST_P(PullTest, PagesAreReadUntilOneIsShort) {
  const std::size_t page = GetParam() == Host::kGitee ? 20 : 100;
  if (GetParam() == Host::kGitHub) GTEST_SKIP() << "the client's own tests page GitHub";
  for (std::size_t i = 0; i < page + 5; ++i) add_ours("", {{fmt::format("f{}.txt", i), "x"}});
  EXPECT_EQ(pull().value().stats.created, page + 5);
  EXPECT_EQ(listing_requests(), 2U);
}

TEST_P(PullTest, OneFailingGistFailsTheRunAndSummarisesItsError) {
  add_ours("", {{"a.txt", "A"}});
  // Metadata only: nothing to make a snippet of.
  const auto empty = GetParam() == Host::kGitLab
                         ? fake.add_gist("x|-|" + meta("", "x"), false, {{"tavrel-meta.json", ""}})
                         : fake.add_gist("x", false, {{"tavrel-meta.json", meta("", "x")}});
  add_ours("", {{"b.txt", "B"}});
  auto report = pull().value();
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.stats.created, 2U);
  EXPECT_EQ(report.stats.failed, 1U);
  ASSERT_EQ(report.failures.size(), 1U);
  EXPECT_EQ(report.failures[0].snippet_key, empty);
  EXPECT_EQ(report.failures[0].error, "Sync error: Gist has no files");
  EXPECT_EQ(report.message,
            "Pull completed: 2 created, 0 updated, 1 failed. First error: Sync error: Gist has no "
            "files (x1)");
}

// A file past the API's 1 MiB comes cut, marked `truncated`; the whole
// text is at its `raw_url`, which may lie on another origin. (A GitLab
// snippet's text is always read from its raw address.)
TEST_P(PullTest, AFileTheApiCutIsReadWholeFromItsRawAddressOrTheGistFailsAndTheSnippetStays) {
  if (GetParam() == Host::kGitLab) GTEST_SKIP() << "GitLab gives no text in its answers";
  std::string big;
  for (int i = 0; big.size() < (std::size_t{3} << 19); ++i) big += fmt::format("line {} of a long text\n", i);
  const auto gid = add_ours("", {{"big.txt", big}, {"small.txt", "S"}});
  auto report = pull().value();
  ASSERT_EQ(report.stats.created, 1U) << report.message;
  const auto key = machine.by_gid(gid)->key;
  // Compared whole, never diffed: a diff of two texts this long would take
  // the test's memory.
  const auto same_text = [&](const std::string& stored) {
    return stored.size() == big.size() && stored == big;
  };
  EXPECT_TRUE(same_text(machine.files(key).at("big.txt"))) << "stored " << machine.files(key).at("big.txt").size()
                                                           << " of " << big.size() << " bytes";
  EXPECT_EQ(machine.files(key).at("small.txt"), "S");

  // The host's copy grows, its raw text now on a host that has none of it:
  // the gist fails, the token goes nowhere but the API, and the snippet
  // keeps its text.
  tvl_testing::GistHostFake elsewhere(GetParam());
  ASSERT_TRUE(elsewhere.start());
  fake.set_raw_origin(elsewhere.url());
  const GistFiles grown = {{"big.txt", big + "more\n"}};
  if (GetParam() == Host::kGitHub) {
    ASSERT_TRUE(GitHubClient::create("fake-token", fake.api_base()).value().update_gist(gid, "notes", grown).has_value());
  } else {
    ASSERT_TRUE(GiteeClient::create("fake-token", fake.api_base()).value().update_gist(gid, "notes", grown).has_value());
  }
  auto failed = pull().value();
  EXPECT_FALSE(failed.success);
  ASSERT_EQ(failed.failures.size(), 1U);
  EXPECT_EQ(failed.failures[0].snippet_key, gid);
  EXPECT_TRUE(same_text(machine.files(key).at("big.txt")));
  const auto asked = elsewhere.requests();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].path, "/raw/" + gid + "/big.txt");
  EXPECT_FALSE(asked[0].header("Authorization").has_value());
  EXPECT_FALSE(asked[0].query.contains("access_token"));

  // A host that marks a file cut and gives no address of the rest fails
  // the gist as well, rather than storing the start.
  auto held = fake.gist(gid).value();
  CommonGist cut{.id = gid, .description = "notes", .html_url = "https://example.test/" + gid};
  for (const auto& [name, text] : held.files) cut.files[name] = CommonGistFile{.content = text};
  cut.files["big.txt"] = CommonGistFile{.content = "the start", .truncated = true};
  auto refused = machine.engine().sync_single_gist(cut, machine.root());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Sync error: The host sent only the start of file big.txt");
  EXPECT_TRUE(same_text(machine.files(key).at("big.txt")));
}

// Older versions wrote no key of the snippet into a gist's metadata: a
// create of theirs whose answer was lost left a gist of a snippet that
// still waits here for its first push. The pull links the two, and the
// push sends that snippet no second time; a gist that is not surely that
// snippet's (another text, another group, a snippet alike to another)
// stays a snippet of its own.
TEST_P(PullTest, AGistOfAnOlderVersionsLostCreateIsLinkedToItsSnippetAndNoOtherGistIs) {
  const auto work = machine.group("Work");
  const auto key = machine.add_snippet("notes", {{"a.txt", "A", "ab-a.txt"}}, work);
  const auto twin = machine.add_snippet("twin", {{"t.txt", "T", "ab-t.txt"}});
  const auto other_twin = machine.add_snippet("twin", {{"t.txt", "T", "ab-t.txt"}});
  const auto another_text = add_ours("Work", {{"a.txt", "A, later"}});
  const auto made = add_ours("Work", {{"a.txt", "A"}});
  const auto another_group = add_ours("", {{"a.txt", "A"}});
  const auto twins = add_ours("", {{"t.txt", "T"}}, "twin");

  auto report = pull().value();
  EXPECT_TRUE(report.success) << report.message;
  const auto linked = machine.snippet(key);
  EXPECT_EQ(linked.gid, made);
  EXPECT_EQ(linked.flag, tvl_models::kSnippetInStep);
  EXPECT_EQ(report.stats.created, 3U) << report.message;
  for (const auto& gid : {another_text, another_group, twins}) {
    const auto own = machine.by_gid(gid);
    ASSERT_TRUE(own.has_value()) << gid;
    EXPECT_NE(own->key, key);
  }
  EXPECT_FALSE(machine.snippet(twin).gid.has_value());
  EXPECT_FALSE(machine.snippet(other_twin).gid.has_value());

  // The push makes the two twins' gists and nothing more.
  fake.clear_requests();
  auto pushed = machine.engine().push_to_cloud(machine.lock()).value();
  EXPECT_EQ(pushed.stats.created, 2U) << pushed.message;
  EXPECT_EQ(fake.gists().size(), 6U);
  EXPECT_EQ(machine.snippet(key).gid, made);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PullTest,
                         testing::Values(Host::kGitHub, Host::kGitee, Host::kGitLab),
                         [](const auto& param_info) {
                           return std::string(testing_support::host_name(param_info.param));
                         });

// The per-gist decisions, on one host: they do not depend on it.
class GistApplyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    machine.use(Host::kGitHub, fake);
  }

  std::string add_ours(std::map<std::string, std::string> files, const std::string& tag = "") {
    std::map<std::string, std::string> abbrs;
    for (const auto& [name, _] : files) abbrs[name] = "ab";
    files["tavrel-meta.json"] = meta(tag, "notes", abbrs);
    return fake.add_gist("notes", false, std::move(files));
  }

  tvl_models::CloudSyncReport pull() {
    return machine.engine().pull_from_cloud(machine.lock()).value();
  }

  tvl_testing::GistHostFake fake{Host::kGitHub};
  Machine machine;
};

TEST_F(GistApplyTest, TheFlagAndTheTimesDecideWhetherTheGistOverwritesTheSnippet) {
  // The fake's gists change at 2026-01-01T00:00:0n; the local times are
  // set around the gist's.
  struct Case {
    std::int32_t flag;
    const char* local_time;  // "" leaves the pull's own time
    bool overwritten;
  };
  const Case cases[] = {
      {0, "", true},                            // in step: the gist's text differs
      {1, "2025-01-01T00:00:00+00:00", false},  // its creation is pending
      {2, "2025-01-01T00:00:00+00:00", true},   // the gist is newer
      {2, "2027-01-01T00:00:00+00:00", false},  // the local change is newer
      {2, "same", false},                       // equal instants keep the local change
      {2, "not a time", true},
      {3, "2025-01-01T00:00:00+00:00", false},  // its deletion is pending
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.local_time);
    fake.clear_requests();
    const auto gid = add_ours({{"a.txt", "from the host"}});
    ASSERT_EQ(pull().stats.created, 1U);
    const auto key = machine.by_gid(gid)->key;
    const auto cloud_time = fake.gist(gid)->updated_at;
    machine.poke(key, [&](tvl_models::Snippet& s) {
      s.flag = c.flag;
      if (std::string_view(c.local_time) == "same") {
        // The same instant written with an offset instead of "Z".
        s.updated_at = cloud_time.substr(0, cloud_time.size() - 1) + "+00:00";
      } else if (*c.local_time != '\0') {
        s.updated_at = c.local_time;
      }
    });
    // The local text differs, so an overwrite shows.
    auto file = machine.db().get_file(machine.snippet(key).files[0]).value().value();
    file.content = "edited here";
    ASSERT_TRUE(machine.db().put(file.key, file.serialize()).has_value());
    const auto before = machine.snippet(key);

    auto report = pull();
    const bool updated =
        std::ranges::any_of(report.changes, [&](const auto& ch) { return ch.snippet_key == key; });
    EXPECT_EQ(machine.files(key).at("a.txt"), c.overwritten ? "from the host" : "edited here");
    EXPECT_EQ(updated, c.overwritten);
    if (c.overwritten) {
      EXPECT_EQ(machine.snippet(key).flag, 0);
    } else {
      EXPECT_EQ(machine.snippet(key), before);
    }
  }
}

TEST_F(GistApplyTest, ASnippetInStepIsRewrittenOnlyWhenItsGistDiffersAndUnchangedPullsDoNotFlush) {
  const auto gid = add_ours({{"a.txt", "A"}, {"b.txt", "B"}});
  ASSERT_EQ(pull().stats.created, 1U);
  const auto key = machine.by_gid(gid)->key;
  const auto before = machine.snippet(key);

  std::size_t flushes = 0;
  const auto counting = machine.db().on_flush([&] { ++flushes; });
  auto again = pull();
  EXPECT_EQ(again.message, "Pull completed: 0 created, 0 updated, 0 failed");
  EXPECT_EQ(machine.snippet(key), before);
  EXPECT_EQ(flushes, 0U);

  // The host's copy changes: one file edited, one removed, one added.
  ASSERT_TRUE(fake.gist(gid).has_value());
  auto client = GitHubClient::create("fake-token", fake.api_base()).value();
  ASSERT_TRUE(client
                  .update_gist(
                      gid, "notes",
                      {{"a.txt", "A2"},
                       {"b.txt", std::nullopt},
                       {"c.txt", "C"},
                       {"tavrel-meta.json", meta("", "notes", {{"a.txt", "ab"}, {"c.txt", "cc"}})}})
                  .has_value());
  auto changed = pull();
  EXPECT_EQ(changed.stats.updated, 1U);
  EXPECT_EQ(machine.files(key),
            (std::map<std::string, std::string>{{"a.txt", "A2"}, {"c.txt", "C"}}));
  EXPECT_EQ(flushes, 1U);
  // The file that kept its name kept its record; the removed one is gone.
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.files[0], before.files[0]);
  EXPECT_FALSE(machine.db().get_file(before.files[1]).value().has_value());
  // The new abbreviation expands without another step.
  const auto triggers = machine.db().get_triggers();
  EXPECT_TRUE(std::ranges::any_of(*triggers, [&](const auto& t) {
    return t.file_key() == after.files[1] && t.abbr_prefix() == "cc";
  }));
}

TEST_F(GistApplyTest, AnUpdateIsOneBatchThatKeepsALocalEditMadeMeanwhileAndLeavesNoOrphans) {
  const auto gid = add_ours({{"a.txt", "A"}});
  ASSERT_EQ(pull().stats.created, 1U);
  const auto key = machine.by_gid(gid)->key;
  const auto read = machine.snippet(key);

  // Two live files of one name (a restored back-up): the one dropped goes
  // with its record.
  auto dup = machine.db().get_file(read.files[0]).value().value();
  dup.key = "file_id_00000000-0000-4000-8000-000000000001";
  dup.content = "twin";
  ASSERT_TRUE(machine.db().put(dup.key, dup.serialize()).has_value());
  machine.poke(key, [&](tvl_models::Snippet& s) { s.files.push_back(dup.key); });
  const auto stale = machine.snippet(key);

  // The user edits after the pull read the snippet: the gist's update
  // must not land on top of the edit.
  auto held = fake.gist(gid).value();
  CommonGist common{.id = gid, .description = "notes", .html_url = "https://example.test/" + gid};
  for (const auto& [name, text] : held.files) common.files[name] = CommonGistFile{.content = text};
  common.files["a.txt"].content = "from the host";
  ASSERT_TRUE(machine.db().update_snippet_description(key, "edited meanwhile").has_value());
  auto kept = machine.engine().update_snippet_from_gist(stale, common,
                                                        gist::extract_gist_metadata(common).second);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(*kept);
  EXPECT_EQ(machine.snippet(key).description, "edited meanwhile");

  // Read afresh, it applies in full.
  const auto fresh = machine.snippet(key);
  ASSERT_TRUE(
      machine.engine()
          .update_snippet_from_gist(fresh, common, gist::extract_gist_metadata(common).second)
          .value());
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.files.size(), 1U);
  EXPECT_EQ(machine.files(key).at("a.txt"), "from the host");
  EXPECT_EQ(after.flag, 0);
  EXPECT_EQ(after.files[0], dup.key);
  EXPECT_FALSE(machine.db().get_file(read.files[0]).value().has_value());

  // A gist that lists only its metadata file is a failure, not an order to
  // empty the snippet.
  CommonGist bare = common;
  bare.files.erase("a.txt");
  auto refused = machine.engine().update_snippet_from_gist(
      after, bare, gist::extract_gist_metadata(bare).second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Sync error: Gist has no files");
  EXPECT_EQ(machine.files(key).size(), 1U);
}

TEST_F(GistApplyTest, ASnippetDeletedHereIsNotBroughtBackBeforeItsDeletionIsPushed) {
  const auto gid = add_ours({{"a.txt", "A"}}, "Work");
  ASSERT_EQ(pull().stats.created, 1U);
  const auto key = machine.by_gid(gid)->key;
  ASSERT_TRUE(machine.db().delete_snippet(key).has_value());
  ASSERT_EQ(machine.snippet(key).flag, 3);

  auto again = pull();
  EXPECT_EQ(again.message, "Pull completed: 0 created, 0 updated, 0 failed");
  EXPECT_EQ(machine.snippet_count(), 0U);
  // The push still finds it, though no group lists it, and deletes it.
  EXPECT_EQ(machine.engine().push_to_cloud(machine.lock()).value().stats.deleted, 1U);
  EXPECT_FALSE(fake.gist(gid).has_value());
  EXPECT_FALSE(machine.find(key).has_value());
}

// A gist pulled as a new snippet is linked and in step in the write that
// makes it: at no flush does the store hold a creation still to push, which
// a crash or a failed second write would leave for the next push to send
// as a second gist.
TEST_F(GistApplyTest, AGistPulledAsANewSnippetIsStoredInStepWithItsLinkInOneWrite) {
  const auto gid = add_ours({{"a.txt", "A"}});
  std::vector<std::int32_t> flags_seen;
  const auto watching = machine.db().on_flush([&] {
    if (auto linked = machine.by_gid(gid)) flags_seen.push_back(linked->flag);
  });
  ASSERT_EQ(pull().stats.created, 1U);
  ASSERT_FALSE(flags_seen.empty());
  EXPECT_EQ(flags_seen, std::vector<std::int32_t>(flags_seen.size(), 0));
  const auto pushed = machine.engine().push_to_cloud(machine.lock()).value();
  EXPECT_EQ(pushed.stats.created, 0U);
  EXPECT_EQ(fake.gists().size(), 1U);
}

TEST_F(GistApplyTest, GroupPathsEndOnACycleAndStopAtTheirDepth) {
  const auto c = machine.group("A/B/C");
  EXPECT_EQ(machine.engine().get_group_path(c), "A/B/C");
  EXPECT_EQ(machine.engine().get_group_path(machine.root()), "");
  EXPECT_EQ(machine.group("/A//B/C/"), c);
  EXPECT_NE(machine.group("a"), machine.group("A"));

  // A's parent made C: the chain comes back on itself.
  auto a = machine.db().get_group(machine.group("A")).value().value();
  a.super_key = c;
  ASSERT_TRUE(machine.db().put(a.key, a.serialize()).has_value());
  const auto path = machine.engine().get_group_path(c);
  EXPECT_EQ(path, "A/B/C") << "each group once, then the walk ends";

  std::string deep;
  for (int i = 0; i < 40; ++i) deep += fmt::format("g{}/", i);
  const auto last = machine.group(deep);
  EXPECT_EQ(std::ranges::count(machine.engine().get_group_path(last), '/'),
            static_cast<long>(GistSync::kMaxGroupDepth) - 1);
}

}  // namespace
}  // namespace tvl_sync
