// The gist push, the single-snippet push and pull and the full sync
// against each host's fake on 127.0.0.1, from a real store.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gist_sync_fixture.h"
#include "tvl_models/record_key.h"
#include "tvl_testing/log_capture.h"

namespace tvl_sync {
namespace {

using testing_support::FileSpec;
using testing_support::gists_route;
using testing_support::Host;
using testing_support::Machine;
using Fault = tvl_testing::GistHostFake::Fault;
using Request = tvl_testing::GistHostFake::LoggedRequest;

class PushTest : public testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    machine.use(GetParam(), fake);
  }

  SyncResult<tvl_models::CloudSyncReport> push() {
    return machine.engine().push_to_cloud(machine.lock());
  }

  std::vector<Request> sent(std::string_view method) {
    std::vector<Request> out;
    for (auto& r : fake.requests()) {
      if (r.method == method && r.path.starts_with(gists_route(GetParam())))
        out.push_back(std::move(r));
    }
    return out;
  }

  // Waits until the host has received `count` requests of `method`.
  void await(std::string_view method, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent(method).size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(sent(method).size(), count);
  }

  std::string update_method() const { return GetParam() == Host::kGitLab ? "PUT" : "PATCH"; }

  tvl_testing::GistHostFake fake{GetParam()};
  Machine machine;
};

TEST_P(PushTest, ACreateSendsTheFilesWithTheMetadataAndStoresTheGistInTheSameWrite) {
  const auto group = machine.group("Work/Mail");
  const std::string long_text(300, 'd');
  const auto key = machine.add_snippet(
      long_text, {{"hello.txt", "Hello", "hh", {"greet"}}, {"blank.txt", " \n"}}, group);
  ASSERT_EQ(machine.snippet(key).flag, 1);

  auto report = push().value();
  EXPECT_EQ(report.message, "Push completed: 1 created, 0 updated, 0 deleted, 0 failed");
  ASSERT_EQ(report.changes.size(), 1U);
  EXPECT_EQ(report.changes[0].action, "updated");
  const auto stored = machine.snippet(key);
  ASSERT_TRUE(stored.gid.has_value());
  EXPECT_EQ(stored.flag, 0);
  EXPECT_TRUE(stored.raw_url.has_value());

  const auto posts = sent("POST");
  ASSERT_EQ(posts.size(), 1U);
  const auto body = nlohmann::json::parse(posts[0].body);
  nlohmann::json metadata;
  switch (GetParam()) {
    case Host::kGitHub:
    case Host::kGitee: {
      EXPECT_EQ(body["description"],
                GetParam() == Host::kGitee ? std::string(255, 'd') : long_text);
      EXPECT_FALSE(body["files"].contains("blank.txt"));
      EXPECT_EQ(body["files"]["hello.txt"]["content"], "Hello");
      metadata =
          nlohmann::json::parse(body["files"]["tavrel-meta.json"]["content"].get<std::string>());
      break;
    }
    case Host::kGitLab:
      EXPECT_EQ(body["visibility"], "private");
      EXPECT_EQ(body["file_name"], "hello.txt");
      EXPECT_EQ(body["description"].get<std::string>().substr(0, long_text.size() + 3),
                long_text + "|-|");
      metadata = nlohmann::json::parse(
          body["description"].get<std::string>().substr(long_text.size() + 3));
      break;
  }
  if (!metadata.is_null()) {
    EXPECT_EQ(metadata["tag"], "Work/Mail");
    EXPECT_EQ(metadata["description"], long_text);
    EXPECT_EQ(metadata["files"]["hello.txt"]["abbr"], "hh");
    EXPECT_EQ(metadata["files"]["hello.txt"]["voice_alias"], nlohmann::json::array({"greet"}));
  }

  // Stored once, sent once: another push has nothing to do.
  EXPECT_EQ(push().value().message, "Push completed: 0 created, 0 updated, 0 deleted, 0 failed");
  EXPECT_EQ(sent("POST").size(), 1U);
}

TEST_P(PushTest, AnUnnamedFileWithTextGoesUnderAFreeNameThatItKeepsHere) {
  // The main window leaves a new file unnamed until the person names it.
  std::vector<FileSpec> files{{"", "first text", ";one", {}}};
  if (GetParam() != Host::kGitLab) {
    files.push_back({"file1.txt", "named by the person", "", {}});
    files.push_back({" ", "second text", ";two", {}});
  }
  const auto key = machine.add_snippet("s", files);
  auto report = push().value();
  EXPECT_TRUE(report.success) << report.message;
  const auto stored = machine.snippet(key);
  ASSERT_TRUE(stored.gid.has_value()) << report.message;
  const auto host = fake.gist(*stored.gid).value();
  const auto here = machine.files(key);
  if (GetParam() == Host::kGitLab) {
    EXPECT_EQ(host.files.begin()->first, "file1.txt");
    EXPECT_EQ(here.at("file1.txt"), "first text");
  } else {
    EXPECT_EQ(host.files.at("file2.txt"), "first text");
    EXPECT_EQ(host.files.at("file1.txt"), "named by the person");
    EXPECT_EQ(host.files.at("file3.txt"), "second text");
    EXPECT_EQ(host.files.size(), 4U);  // and the metadata file
    EXPECT_EQ(here.at("file2.txt"), "first text");
    EXPECT_EQ(here.at("file3.txt"), "second text");
  }

  // Another machine's pull finds the same names, and a pull here changes
  // nothing.
  Machine other;
  other.use(GetParam(), fake);
  ASSERT_EQ(other.engine().pull_from_cloud(other.lock()).value().stats.created, 1U);
  const auto there = other.files(other.by_gid(*stored.gid)->key);
  for (const auto& [name, text] : there) EXPECT_EQ(here.at(name), text) << name;
  EXPECT_EQ(machine.engine().pull_from_cloud(machine.lock()).value().stats.updated, 0U);
}

TEST_P(PushTest, TheFlagAndTheGroupsSwitchChooseWhatThePushDoesAndTheSinglePushIgnoresTheSwitch) {
  struct Case {
    std::int32_t flag;
    bool with_gid;
    bool sync_enabled;
    const char* push_outcome;    // "created", "updated", "deleted", "none", "failed"
    const char* single_outcome;  // the same for the single-snippet push
  };
  const Case cases[] = {
      {0, false, true, "none", "created"},    {0, true, true, "none", "updated"},
      {1, false, true, "created", "created"}, {1, true, true, "created", "updated"},
      {2, true, true, "updated", "updated"},  {2, false, true, "failed", "created"},
      {3, true, true, "deleted", "deleted"},  {3, false, true, "deleted", "deleted"},
      {2, true, false, "none", "updated"},    {1, false, false, "none", "created"},
  };
  for (const bool single : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "single " << single << " flag " << c.flag << " gid "
                                      << c.with_gid << " sync " << c.sync_enabled);
      const auto group = machine.group(fmt::format("g{}", c.sync_enabled ? "on" : "off"));
      ASSERT_TRUE(machine.db().update_group_sync_enabled(group, c.sync_enabled).has_value());
      const auto key = machine.add_snippet("s", {{"a.txt", "A"}}, group);
      std::string gid;
      if (c.with_gid) {
        gid = fake.add_gist("s", false, {{"a.txt", "A"}});
      }
      machine.poke(key, [&](tvl_models::Snippet& s) {
        s.flag = c.flag;
        if (c.with_gid) s.gid = gid;
      });
      const auto gists_before = fake.gists().size();
      tvl_models::CloudSyncReport report;
      std::string outcome;
      if (single) {
        auto r = machine.engine().cloud_push_snippet(machine.lock(), key);
        outcome = !r                 ? "failed"
                  : r->stats.created ? "created"
                  : r->stats.updated ? "updated"
                                     : "deleted";
      } else {
        report = push().value();
        const auto mine =
            std::ranges::find(report.changes, key, &tvl_models::CloudSnippetChange::snippet_key);
        const bool failed = std::ranges::any_of(
            report.failures, [&](const auto& f) { return f.snippet_key == key; });
        outcome = failed ? "failed" : mine == report.changes.end() ? "none" : "";
        if (outcome.empty()) {
          outcome = mine->action == "deleted"            ? "deleted"
                    : fake.gists().size() > gists_before ? "created"
                                                         : "updated";
        }
      }
      EXPECT_EQ(outcome, single ? c.single_outcome : c.push_outcome);
      if (outcome == "deleted") {
        EXPECT_FALSE(machine.find(key).has_value());
        EXPECT_FALSE(c.with_gid && fake.gist(gid).has_value());
      }
      if (outcome == "failed" && !single) {
        EXPECT_TRUE(std::ranges::any_of(report.failures, [](const auto& f) {
          return f.error == "Sync error: Snippet has no gid for update";
        }));
      }
      // Leave nothing pending for the next case.
      if (machine.find(key)) machine.poke(key, [](tvl_models::Snippet& s) { s.flag = 0; });
    }
  }
}

TEST_P(PushTest, AnUpdateDeletesRemovedNamesOnceKeepsWhiteSpaceFilesAndNeverDeletesALiveName) {
  if (GetParam() == Host::kGitLab)
    GTEST_SKIP() << "a GitLab snippet holds one file: nothing is deleted by name";
  const auto key = machine.add_snippet("s", {{"b.txt", "B"}, {"ws.txt", "W"}, {"a.txt", "A"}});
  ASSERT_EQ(push().value().stats.created, 1U);
  const auto gid = *machine.snippet(key).gid;

  // Removed here: a.txt twice (two records of one name), b.txt, and z.txt
  // whose name a live file holds again; ws.txt is now only blanks; a
  // removed file with a blank name cannot be named.
  auto records = machine.db().get_files_by_snippet(machine.snippet(key).files).value();
  auto add_record = [&](std::string name, std::string content, int valid) {
    tvl_models::File f = records[0];
    f.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
    f.filename = std::move(name);
    f.content = std::move(content);
    f.valid = valid;
    EXPECT_TRUE(machine.db().put(f.key, f.serialize()).has_value());
    return f.key;
  };
  std::vector<std::string> keys;
  for (auto& f : records) {
    if (f.filename == "ws.txt") f.content = "  \n";
    if (f.filename != "ws.txt") f.valid = 0;
    ASSERT_TRUE(machine.db().put(f.key, f.serialize()).has_value());
    keys.push_back(f.key);
  }
  keys.push_back(add_record("a.txt", "A again", 0));
  keys.push_back(add_record("z.txt", "live Z", 1));
  const auto removed_z = add_record("z.txt", "old Z", 0);
  keys.push_back(removed_z);
  keys.push_back(add_record("  ", "x", 0));
  machine.poke(key, [&](tvl_models::Snippet& s) {
    s.files = keys;
    s.flag = 2;
  });

  tvl_testing::LogCapture logs;
  auto report = push().value();
  EXPECT_EQ(report.message, "Push completed: 0 created, 1 updated, 0 deleted, 0 failed");
  const auto patches = sent(update_method());
  ASSERT_EQ(patches.size(), 1U);
  const auto files = nlohmann::json::parse(patches[0].body)["files"];
  EXPECT_TRUE(files["a.txt"].is_null());
  EXPECT_TRUE(files["b.txt"].is_null());
  EXPECT_EQ(files["ws.txt"]["content"], " ");
  EXPECT_EQ(files["z.txt"]["content"], "live Z");
  EXPECT_FALSE(files.contains("  "));
  EXPECT_TRUE(files.contains("tavrel-meta.json"));
  EXPECT_TRUE(
      logs.contains("[CloudSync] Deleting 2 files from gist " + gid + ": [\"a.txt\", \"b.txt\"]"));
  EXPECT_TRUE(logs.contains("1 local file(s) have empty filename after trim"));

  const auto host = fake.gist(gid).value();
  EXPECT_EQ(host.files.count("a.txt") + host.files.count("b.txt"), 0U);
  EXPECT_EQ(host.files.at("z.txt"), "live Z");
  EXPECT_EQ(host.files.count("ws.txt"), 1U);
  // The removed records are gone once the host has them removed.
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.flag, 0);
  EXPECT_FALSE(machine.db().get_file(removed_z).value().has_value());
  EXPECT_EQ(machine.files(key).size(), 2U);
}

TEST_P(PushTest, AnEditStoredWhileTheUpdateIsOnItsWayStaysPending) {
  const auto key = machine.add_snippet("first", {{"a.txt", "A"}});
  ASSERT_EQ(push().value().stats.created, 1U);
  ASSERT_TRUE(machine.db().update_snippet_description(key, "second").has_value());
  ASSERT_EQ(machine.snippet(key).flag, 2);

  fake.inject(update_method() + " " + gists_route(GetParam()) + "/{id}",
              Fault{.delay = std::chrono::milliseconds(300), .times = 1});
  fake.clear_requests();
  std::thread pushing([&] { EXPECT_EQ(push().value().stats.updated, 1U); });
  await(update_method(), 1);
  ASSERT_TRUE(machine.db().update_snippet_description(key, "third").has_value());
  pushing.join();
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.description, "third");
  EXPECT_EQ(after.flag, 2);

  // The next push sends the edit and settles it.
  EXPECT_EQ(push().value().stats.updated, 1U);
  EXPECT_EQ(machine.snippet(key).flag, 0);
  EXPECT_EQ(testing_support::shown(fake.gist(*after.gid)->description), "third");
}

TEST_P(PushTest, AnEditStoredWhileTheCreateIsOnItsWayIsSentAsAnUpdateOfThatGist) {
  const auto key = machine.add_snippet("first", {{"a.txt", "A"}});
  fake.inject("POST " + gists_route(GetParam()),
              Fault{.delay = std::chrono::milliseconds(300), .times = 1});
  std::thread pushing([&] { EXPECT_EQ(push().value().stats.created, 1U); });
  await("POST", 1);
  ASSERT_TRUE(machine.db().update_snippet_description(key, "second").has_value());
  pushing.join();
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.description, "second");
  ASSERT_TRUE(after.gid.has_value()) << "the gist made is known, so it is never made twice";
  EXPECT_EQ(after.flag, 2);

  auto next = push().value();
  EXPECT_EQ(next.stats.updated, 1U);
  EXPECT_EQ(next.stats.created, 0U);
  EXPECT_EQ(fake.gists().size(), 1U);
  EXPECT_EQ(testing_support::shown(fake.gist(*after.gid)->description), "second");
  EXPECT_EQ(machine.snippet(key).flag, 0);
}

TEST_P(PushTest, ASnippetWithNoTextIsSkippedAndSaidSoNotCountedAsMade) {
  const struct {
    const char* name;
    std::vector<FileSpec> files;
  } cases[] = {{"no file", {}}, {"blank text", {{"a.txt", " \n\t"}}}, {"unnamed and empty", {{"", ""}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = machine.add_snippet("empty", c.files);
    auto report = push().value();
    EXPECT_EQ(report.message, "Push completed: 0 created, 0 updated, 0 deleted, 0 failed, 1 skipped (no text to send)");
    EXPECT_TRUE(report.changes.empty());
    auto single = machine.engine().cloud_push_snippet(machine.lock(), key).value();
    EXPECT_EQ(single.stats.created, 0U);
    EXPECT_EQ(single.message, "Push completed: 0 created, 0 updated, 0 deleted, 0 failed, 1 skipped (no text to send)");
    EXPECT_TRUE(sent("POST").empty());
    EXPECT_EQ(machine.snippet(key).flag, 1) << "still to send once it has text";
    ASSERT_TRUE(machine.db().delete_snippet_force_local(key).has_value());
  }
}

// The host makes the gist but its answer never arrives. The next push
// finds that gist by the snippet's key in its metadata and sends the
// snippet to it, edits made since included; a pull in between does not
// take the gist for a new snippet.
TEST_P(PushTest, ACreateWhoseAnswerIsLostLeavesOneGistThatTheNextPushTakes) {
  const auto key = machine.add_snippet("first", {{"a.txt", "A"}});
  fake.inject("POST " + gists_route(GetParam()), Fault{.drop = true, .times = 1});
  auto lost = push().value();
  EXPECT_EQ(lost.stats.failed, 1U) << lost.message;
  ASSERT_EQ(fake.gists().size(), 1U);
  const auto made = fake.gists()[0].id;
  EXPECT_FALSE(machine.snippet(key).gid.has_value());

  EXPECT_EQ(machine.engine().pull_from_cloud(machine.lock()).value().stats.created, 0U);
  EXPECT_EQ(machine.snippet_count(), 1U);

  ASSERT_TRUE(machine.db().update_snippet_description(key, "second").has_value());
  auto next = push().value();
  EXPECT_EQ(next.stats.created, 1U) << next.message;
  EXPECT_EQ(next.stats.failed, 0U) << next.message;
  EXPECT_EQ(fake.gists().size(), 1U) << "no second gist";
  EXPECT_EQ(sent("POST").size(), 1U);
  const auto after = machine.snippet(key);
  EXPECT_EQ(after.gid, made);
  EXPECT_EQ(after.flag, 0);
  EXPECT_EQ(testing_support::shown(fake.gist(made)->description), "second");

  // A create the host refused made nothing: the next one is sent as usual.
  const auto other = machine.add_snippet("third", {{"b.txt", "B"}});
  fake.inject("POST " + gists_route(GetParam()), Fault{.status = 500, .times = 1});
  EXPECT_EQ(push().value().stats.failed, 1U);
  EXPECT_EQ(push().value().stats.created, 1U);
  EXPECT_EQ(fake.gists().size(), 2U);
  EXPECT_TRUE(machine.snippet(other).gid.has_value());
}

TEST_P(PushTest, AGistDeletedElsewhereIsMadeAnewAndADeletionTheHostNoLongerKnowsIsDone) {
  const auto key = machine.add_snippet("s", {{"a.txt", "A"}});
  ASSERT_EQ(push().value().stats.created, 1U);
  const auto first = *machine.snippet(key).gid;
  // Removed on the host, as from another machine or its web page.
  {
    auto client =
        choose_code_host(machine.db().get_config().value(), {.gitee_api_base = fake.api_base()})
            .value();
    std::visit(
        [&](const auto& c) {
          if constexpr (std::is_same_v<std::decay_t<decltype(c)>, GitLabClient>) {
            ASSERT_TRUE(c.delete_snippet(first).has_value());
          } else {
            ASSERT_TRUE(c.delete_gist(first).has_value());
          }
        },
        client);
  }
  ASSERT_TRUE(machine.db().update_snippet_description(key, "edited").has_value());
  auto report = push().value();
  EXPECT_TRUE(report.success) << report.message;
  const auto remade = machine.snippet(key);
  ASSERT_TRUE(remade.gid.has_value());
  EXPECT_NE(*remade.gid, first);
  EXPECT_EQ(remade.flag, 0);
  EXPECT_EQ(testing_support::shown(fake.gist(*remade.gid)->description), "edited");

  // Deleted here, then gone from the host before the push: still done.
  const auto other = machine.add_snippet("t", {{"b.txt", "B"}});
  ASSERT_EQ(push().value().stats.created, 1U);
  machine.poke(other, [](tvl_models::Snippet& s) {
    s.flag = 3;
    s.gid = "0";
  });
  auto deleted = push().value();
  EXPECT_EQ(deleted.stats.deleted, 1U);
  EXPECT_FALSE(machine.find(other).has_value());
}

INSTANTIATE_TEST_SUITE_P(Hosts, PushTest,
                         testing::Values(Host::kGitHub, Host::kGitee, Host::kGitLab),
                         [](const auto& param_info) {
                           return std::string(testing_support::host_name(param_info.param));
                         });

}  // namespace
}  // namespace tvl_sync

namespace tvl_sync {
namespace {

// The full sync and the single-snippet pull, on one host: they only string
// the push and the pull together.
class FullSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    machine.use(Host::kGitHub, fake);
  }

  GitHubClient client() { return GitHubClient::create("fake-token", fake.api_base()).value(); }

  // A gist's file changed on the host, keeping its metadata.
  void edit_on_host(const std::string& gid, const std::string& name, const std::string& text) {
    ASSERT_TRUE(client().update_gist(gid, fake.gist(gid)->description, {{name, text}}).has_value());
  }

  tvl_testing::GistHostFake fake{Host::kGitHub};
  Machine machine;
};

TEST_F(FullSyncTest, PushThenPullInOneReportAndAFailingPullKeepsWhatThePushDid) {
  std::vector<std::string> in_step;
  for (int i = 0; i < 3; ++i)
    in_step.push_back(machine.add_snippet(fmt::format("s{}", i), {{"a.txt", "A"}}));
  ASSERT_EQ(machine.engine().push_to_cloud(machine.lock()).value().stats.created, 3U);
  for (const auto& key : in_step)
    edit_on_host(*machine.snippet(key).gid, "a.txt", "changed on the host");
  machine.add_snippet("new 1", {{"b.txt", "B"}});
  machine.add_snippet("new 2", {{"c.txt", "C"}});
  const auto broken = machine.add_snippet("broken", {{"d.txt", "D"}});
  machine.poke(broken, [](tvl_models::Snippet& s) { s.flag = 2; });
  fake.add_gist(
      "from elsewhere", false,
      {{"e.txt", "E"}, {"tavrel-meta.json", testing_support::meta("", "from elsewhere")}});

  auto report = machine.engine().cloud_full_sync(machine.lock()).value();
  EXPECT_EQ(report.action, "sync");
  EXPECT_EQ(report.stats,
            (tvl_models::SyncStats{.created = 3, .updated = 3, .deleted = 0, .failed = 1}));
  EXPECT_FALSE(report.success);
  EXPECT_EQ(report.message,
            "Sync completed: 3 created, 3 updated, 0 deleted, 1 failed. First error: Sync error: "
            "Snippet has no gid "
            "for update (x1)");
  ASSERT_EQ(report.changes.size(), 6U);
  // The push's creations come first, then the pull's changes.
  EXPECT_EQ(report.changes[0].action, "updated");
  EXPECT_EQ(report.changes[1].action, "updated");
  EXPECT_EQ(std::ranges::count(report.changes, std::string("created"),
                               &tvl_models::CloudSnippetChange::action),
            1);
  for (const auto& key : in_step) EXPECT_EQ(machine.files(key).at("a.txt"), "changed on the host");

  // The pull fails after a push that did something: the push's effects
  // and counts are in the answer beside the pull's error.
  machine.add_snippet("new 3", {{"f.txt", "F"}});
  machine.poke(broken, [](tvl_models::Snippet& s) { s.flag = 0; });
  fake.inject("GET /gists", Fault{.status = 503, .body = "busy"});
  auto half = machine.engine().cloud_full_sync(machine.lock()).value();
  EXPECT_EQ(half.stats,
            (tvl_models::SyncStats{.created = 1, .updated = 0, .deleted = 0, .failed = 1}));
  EXPECT_FALSE(half.success);
  ASSERT_EQ(half.failures.size(), 1U);
  EXPECT_EQ(half.failures[0].error, "API error: 503 - busy");
  EXPECT_EQ(half.message,
            "Sync completed: 1 created, 0 updated, 0 deleted, 1 failed. First error: API error: "
            "503 - busy (x1)");

  // A push that cannot start ends the run with its error.
  ASSERT_TRUE(machine.db()
                  .update_config([](tvl_models::Config& c) { c.account_type = "GitHub"; })
                  .has_value());
  auto refused = machine.engine().cloud_full_sync(machine.lock());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Invalid account type: GitHub");
}

TEST_F(FullSyncTest, ASingleSnippetIsPulledOnlyOverNothingPendingOrByANewerGist) {
  const auto key = machine.add_snippet("s", {{"a.txt", "mine"}});
  auto missing = machine.engine().cloud_pull_snippet(machine.lock(), "snippet_id_nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Sync error: Snippet not found: snippet_id_nothing");
  auto unsynced = machine.engine().cloud_pull_snippet(machine.lock(), key);
  ASSERT_FALSE(unsynced.has_value());
  EXPECT_EQ(unsynced.error().text(), "Sync error: Snippet has not been synced to cloud yet");

  ASSERT_EQ(machine.engine().push_to_cloud(machine.lock()).value().stats.created, 1U);
  const auto gid = *machine.snippet(key).gid;
  struct Case {
    std::int32_t flag;
    const char* local_time;  // "" keeps the store's own (after the gist's)
    bool taken;
  };
  const Case cases[] = {
      {0, "", true},                           // nothing pending here
      {2, "", false},                          // an edit newer than the gist
      {2, "2025-06-01T00:00:00+00:00", true},  // the gist changed after the edit
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.local_time);
    const std::string host_text = fmt::format("host {}", ++round);
    edit_on_host(gid, "a.txt", host_text);
    auto file = machine.db().get_file(machine.snippet(key).files[0]).value().value();
    file.content = "mine";
    ASSERT_TRUE(machine.db().put(file.key, file.serialize()).has_value());
    machine.poke(key, [&](tvl_models::Snippet& s) {
      s.flag = c.flag;
      if (*c.local_time != '\0') s.updated_at = c.local_time;
    });
    auto report = machine.engine().cloud_pull_snippet(machine.lock(), key).value();
    EXPECT_EQ(report.stats.updated, c.taken ? 1U : 0U);
    EXPECT_EQ(machine.files(key).at("a.txt"), c.taken ? host_text : "mine");
    EXPECT_EQ(report.message,
              fmt::format("Pull completed: 0 created, {} updated, 0 failed", c.taken ? 1 : 0));
  }
}

}  // namespace
}  // namespace tvl_sync

namespace tvl_sync {
namespace {

// Two machines on one account: what one pushes, the other pulls.
class TwoMachinesTest : public testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    a.use(GetParam(), fake);
    b.use(GetParam(), fake);
  }

  tvl_models::CloudSyncReport push(Machine& m) {
    return m.engine().push_to_cloud(m.lock()).value();
  }
  tvl_models::CloudSyncReport pull(Machine& m) {
    return m.engine().pull_from_cloud(m.lock()).value();
  }

  tvl_testing::GistHostFake fake{GetParam()};
  Machine a;
  Machine b;
};

TEST_P(TwoMachinesTest, ASnippetTravelsFromOneLibraryToTheOtherThroughItsWholeLife) {
  const bool one_file = GetParam() == Host::kGitLab;
  const auto theirs = fake.add_gist("my dotfiles", true, {{"vimrc", "set nu"}});
  const auto untouched = fake.gist(theirs).value();

  std::vector<FileSpec> files{{"greet.txt", "Hello from A", "hla", {"hello"}}};
  if (!one_file) files.push_back({"sign.txt", "Regards, A", "sga", {}});
  const auto key = a.add_snippet("greetings", files, a.group("Work/Mail"));
  ASSERT_EQ(push(a).stats.created, 1U);
  const auto gid = *a.snippet(key).gid;

  ASSERT_EQ(pull(b).stats.created, 1U);
  const auto mirrored = b.by_gid(gid).value();
  EXPECT_EQ(b.snippet_count(), 1U) << "the user's own gist stays out";
  EXPECT_EQ(b.engine().get_group_path(mirrored.super_key), "Work/Mail");
  EXPECT_EQ(mirrored.description, "greetings");
  EXPECT_EQ(b.files(mirrored.key), a.files(key));
  const auto pulled_file = b.db().get_files_by_snippet(mirrored.files).value();
  const auto greet =
      std::ranges::find(pulled_file, std::string("greet.txt"), &tvl_models::File::filename);
  ASSERT_NE(greet, pulled_file.end());
  EXPECT_EQ(greet->abbr, "hla");
  EXPECT_EQ(greet->voice_alias, std::vector<std::string>{"hello"});

  // A edits and pushes; B's next pull has it.
  auto file = a.db().get_file(a.snippet(key).files[0]).value().value();
  file.content = "Hello again from A";
  ASSERT_TRUE(a.db().update_file(file.key, file).has_value());
  ASSERT_EQ(a.snippet(key).flag, 2);
  ASSERT_EQ(push(a).stats.updated, 1U);
  EXPECT_EQ(pull(b).stats.updated, 1U);
  EXPECT_EQ(b.files(mirrored.key).at("greet.txt"), "Hello again from A");
  EXPECT_EQ(pull(b).stats.updated, 0U) << "nothing changed since";

  // A deletes and pushes: the gist is gone.
  ASSERT_TRUE(a.db().delete_snippet(key).has_value());
  ASSERT_EQ(push(a).stats.deleted, 1U);
  EXPECT_FALSE(fake.gist(gid).has_value());
  EXPECT_FALSE(a.find(key).has_value());

  // B, still holding it, edits it: its push makes the gist anew.
  ASSERT_TRUE(b.db().update_snippet_description(mirrored.key, "kept by B").has_value());
  auto remade = push(b);
  EXPECT_TRUE(remade.success) << remade.message;
  const auto now_gid = b.snippet(mirrored.key).gid.value();
  EXPECT_NE(now_gid, gid);
  EXPECT_EQ(testing_support::shown(fake.gist(now_gid)->description), "kept by B");
  EXPECT_EQ(pull(a).stats.created, 1U);

  const auto after = fake.gist(theirs).value();
  EXPECT_EQ(after.files, untouched.files);
  EXPECT_EQ(after.description, untouched.description);
  EXPECT_EQ(after.updated_at, untouched.updated_at);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TwoMachinesTest,
                         testing::Values(Host::kGitHub, Host::kGitee, Host::kGitLab),
                         [](const auto& param_info) {
                           return std::string(testing_support::host_name(param_info.param));
                         });

}  // namespace
}  // namespace tvl_sync
