// The WebDAV back-up commands as the pages call them: through the
// dispatcher, on a real store in a temporary folder, against Debian's
// Apache with mod_dav on 127.0.0.1 (a second device syncing there too) and
// a scripted server for the answers Apache does not give on demand.
#include "tavrel_lib/commands/sync_webdav_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "sync_fixture.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/service/store_views.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_client.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scripted_http_server.h"

namespace tavrel_lib::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;  // key order is part of the answer
using tvl_sync::testing_support::Device;
using tvl_testing::ScriptedAnswer;
using tvl_testing::ScriptedHttpServer;
using tvl_testing::ScriptedRequest;

constexpr const char* kStarted = R"(cloud-sync-started {"source":"manual"})";
constexpr const char* kFinished = "cloud-sync-finished null";
constexpr const char* kRestored = "clipboard:history-restored null";

class SyncWebDavCommandsTest : public testing::Test {
 protected:
  SyncWebDavCommandsTest() : app_(shell::make_headless_backend(), runtime_), dispatcher_(app_) {
    tavrel_lib::service::manage_store(app_, a_.handle());
    app_.manage(std::make_shared<tvl_sync::SyncLock>());
    for (const char* name : {"cloud-sync-started", "cloud-sync-finished", "auto-sync-completed",
                             "clipboard:history-restored", "auto-sync-error"}) {
      app_.listen(name, [this](const shell::Event& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e.name + " " + e.payload);
      });
    }
    bind_sync_webdav_commands(dispatcher_, {.safety_backup_dir = a_.data_dir(), .now = [this] { return a_.now.load(); }});
  }
  ~SyncWebDavCommandsTest() override { runtime_.shutdown(); }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
    a_.use_webdav(apache_.url(), apache_.username(), apache_.password());
    b_.use_webdav(apache_.url(), apache_.username(), apache_.password());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "Apache's error log:\n" << apache_.error_log();
  }

  CommandResult call(const std::string& command, const std::string& payload = "{}") {
    return dispatcher_.invoke_and_wait({.command = command, .payload = payload, .window = "main", .webviews = {"main"}});
  }
  // The answer as JSON; a failed test for an error.
  json answer(const std::string& command, const std::string& payload = "{}") {
    auto result = call(command, payload);
    EXPECT_TRUE(result.has_value()) << command << ": " << result.error();
    return result ? json::parse(*result) : json();
  }
  // The events sent since the last call, as "<name> <payload>".
  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Their names alone.
  std::vector<std::string> take_event_names() {
    std::vector<std::string> names;
    for (const auto& e : take_events()) names.push_back(e.substr(0, e.find(' ')));
    return names;
  }
  static json payload_of(const std::string& event) { return json::parse(event.substr(event.find(' ') + 1)); }
  // A restore's events, in the order the pages rely on.
  void expect_download_events() {
    const auto seen = take_events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], kStarted);
    EXPECT_EQ(seen[1], kRestored);
    EXPECT_EQ(payload_of(seen[2])["action"], "pull");
    EXPECT_EQ(seen[3], kFinished);
  }
  std::vector<std::string> lines(std::string_view tag) const {
    std::vector<std::string> kept;
    for (const auto& line : log_.lines()) {
      if (const auto at = line.find(tag); at != std::string::npos) kept.push_back(line.substr(at));
    }
    return kept;
  }
  void put_remote(const std::string& name, const std::string& content) {
    auto client = tvl_sync::WebDavClient::create(apache_.url(), apache_.username(), apache_.password()).value();
    ASSERT_TRUE(client.upload_file("tavrel/" + name, content).has_value());
  }
  bool remote_exists(const std::string& name) const { return std::filesystem::exists(apache_.root() / "tavrel" / name); }
  // Both sides changed since they last agreed.
  void make_conflict() {
    a_.add_snippet("Shared", "both");
    ASSERT_TRUE(a_.service().upload_to_webdav().has_value());
    ASSERT_TRUE(b_.service().download_from_webdav().has_value());
    a_.add_snippet("Mine", "one");
    b_.add_snippet("Theirs", "two");
    b_.now = a_.now + 100;
    ASSERT_TRUE(b_.service().upload_to_webdav().has_value());
    a_.now = a_.now + 200;
    take_events();
  }

  tvl_testing::LogCapture log_;
  Device a_{"machine-a"};
  Device b_{"machine-b"};
  tvl_runtime::Runtime runtime_;
  shell::App app_;
  Dispatcher dispatcher_;
  tvl_testing::ApacheDav apache_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(SyncWebDavCommandsTest, StartSyncAnswersEachActionWithItsEvents) {
  a_.add_snippet("First", "one");
  auto report = answer("start_sync");
  EXPECT_EQ(report["action"], "upload");
  EXPECT_EQ(report["message"], "Backup uploaded successfully");
  EXPECT_EQ(report["localTime"], report["timestamp"]);
  EXPECT_EQ(report["remoteTime"], report["timestamp"]);
  EXPECT_FALSE(report.contains("conflict"));
  auto seen = take_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], kStarted);
  EXPECT_EQ(payload_of(seen[1]), json::parse(R"({"success":true,"action":"push","message":"Backup uploaded successfully",
      "stats":{"created":0,"updated":1,"deleted":0,"failed":0},"changes":[],"failures":[],
      "timestamp":1767225600,"source":"manual"})"));
  EXPECT_EQ(seen[2], kFinished);

  report = answer("start_sync");
  EXPECT_EQ(report.dump(), R"({"success":true,"action":"none","message":"Already in sync","timestamp":1767225600,"localTime":null,"remoteTime":1767225600})");
  seen = take_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(payload_of(seen[1])["action"], "sync");
  EXPECT_EQ(payload_of(seen[1])["stats"]["updated"], 0);

  // The other device adds a snippet: this one takes it.
  ASSERT_TRUE(b_.service().download_from_webdav().has_value());
  b_.add_snippet("Second", "two");
  b_.now = 1'767'226'000;
  ASSERT_TRUE(b_.service().upload_to_webdav().has_value());
  report = answer("start_sync");
  EXPECT_EQ(report["action"], "download");
  EXPECT_EQ(report["remoteTime"], 1'767'226'000);
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"First", "Second"}));
  expect_download_events();
}

TEST_F(SyncWebDavCommandsTest, AConflictIsAnAnswerWithoutCompletionEvents) {
  make_conflict();
  const auto report = answer("start_sync");
  EXPECT_EQ(report["success"], false);
  EXPECT_EQ(report["action"], "conflict");
  EXPECT_EQ(report["message"], "Sync conflict detected - please choose resolution");
  ASSERT_TRUE(report.contains("conflict"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report["conflict"].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("localTimestamp", "remoteTimestamp", "localMachineId", "remoteMachineId",
                                "localChecksum", "remoteChecksum", "local", "remote"));
  // What each side holds: the snippets made on each, in no group.
  EXPECT_EQ(report["conflict"]["local"]["snippets"], 2);
  EXPECT_EQ(report["conflict"]["remote"]["snippets"], 2);
  EXPECT_EQ(report["conflict"]["local"]["groups"], 0);
  EXPECT_THAT(take_events(), ElementsAre(kStarted, kFinished));
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared"}));
  // The history says so, newest first.
  const auto history = a_.db().get_sync_logs().value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, "conflict");
  EXPECT_EQ(history[0].message, "Sync conflict detected - please choose resolution");
}

TEST_F(SyncWebDavCommandsTest, KeepingOneSideReplacesTheOther) {
  struct Case {
    const char* resolution;
    const char* action;
    std::vector<std::string> library;  // this device's, afterwards
    std::vector<std::string> events;   // names, payloads aside
  };
  const std::vector<Case> cases = {
      {"keepLocal", "upload", {"Mine", "Shared"}, {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"keepRemote", "download", {"Shared", "Theirs"},
       {"cloud-sync-started", "clipboard:history-restored", "auto-sync-completed", "cloud-sync-finished"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    ASSERT_TRUE(a_.db().delete_all_data().has_value());
    ASSERT_TRUE(b_.db().delete_all_data().has_value());
    make_conflict();
    const auto safety_before = a_.safety_backups().size();
    const auto report = answer("resolve_webdav_conflict", json{{"resolution", c.resolution}}.dump());
    EXPECT_EQ(report["action"], c.action);
    EXPECT_EQ(a_.descriptions(), c.library);
    EXPECT_EQ(take_event_names(), c.events);
    // The other device now agrees with the side kept.
    ASSERT_TRUE(b_.service().download_from_webdav().has_value());
    EXPECT_EQ(b_.descriptions(), c.library);
    // Replacing the library keeps a copy of it first.
    EXPECT_EQ(a_.safety_backups().size(), safety_before + (std::string(c.action) == "download" ? 1 : 0));
  }
}

TEST_F(SyncWebDavCommandsTest, AMergeTakesWhatIsMissingAndTwiceDuplicatesNothing) {
  make_conflict();
  auto report = answer("resolve_webdav_conflict", R"({"resolution":"merge"})");
  EXPECT_EQ(report["action"], "upload");
  EXPECT_EQ(report["message"], "Merged remote backup (0 groups, 1 snippets, 0 clipboard items) and uploaded");
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared", "Theirs"}));
  EXPECT_THAT(lines("[Sync] Merge imported"),
              ElementsAre("[Sync] Merge imported remote backup: 0 groups, 1 snippets, 1 files, 0 clipboard items"));
  EXPECT_THAT(take_event_names(), ElementsAre("cloud-sync-started", "clipboard:history-restored", "auto-sync-completed",
                                 "cloud-sync-finished"));

  report = answer("resolve_webdav_conflict", R"({"resolution":"merge"})");
  EXPECT_EQ(report["message"], "Merged remote backup (0 groups, 0 snippets, 0 clipboard items) and uploaded");
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared", "Theirs"}));
  // Every snippet is shown in its group, and the other side gets the same.
  ASSERT_TRUE(b_.service().download_from_webdav().has_value());
  EXPECT_EQ(b_.descriptions(), (std::vector<std::string>{"Mine", "Shared", "Theirs"}));
  const auto root = a_.db().get_root_group().value();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->children.size(), 3u);

  // A snippet edited on the other side since wins over the copy here.
  const auto theirs = b_.db().get_snippets().value();
  for (const auto& s : theirs) {
    if (s.description == "Theirs") {
      ASSERT_TRUE(b_.db().update_snippet_description(s.key, "Theirs, edited").has_value());
    }
  }
  b_.now = a_.now + 1000;
  ASSERT_TRUE(b_.service().upload_to_webdav().has_value());
  report = answer("resolve_webdav_conflict", R"({"resolution":"merge"})");
  EXPECT_EQ(report["message"], "Merged remote backup (0 groups, 1 snippets, 0 clipboard items) and uploaded");
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared", "Theirs, edited"}));
}

// The text of one snippet edited on both devices since they last agreed:
// the later edit stays in the file, the other is among its versions, and
// the answer (and so the sync history) names the snippet.
TEST_F(SyncWebDavCommandsTest, AMergeKeepsTheTextThatGaveWayAsAVersion) {
  const std::string key = a_.add_snippet("Shared", "both");
  ASSERT_TRUE(a_.service().upload_to_webdav().has_value());
  ASSERT_TRUE(b_.service().download_from_webdav().has_value());
  const auto edit = [&key](tvl_db::Database& db, const std::string& content) {
    const auto snippet = db.get_snippet(key).value();
    ASSERT_TRUE(snippet.has_value());
    auto file = db.get_file(snippet->files.at(0)).value().value();
    file.content = content;
    ASSERT_TRUE(db.update_file(file.key, file).has_value());
  };
  ASSERT_NO_FATAL_FAILURE(edit(a_.db(), "edited here"));
  ASSERT_NO_FATAL_FAILURE(edit(b_.db(), "edited there"));
  b_.now = a_.now + 100;
  ASSERT_TRUE(b_.service().upload_to_webdav().has_value());
  ASSERT_EQ(answer("start_sync")["action"], "conflict");

  const auto report = answer("resolve_webdav_conflict", R"({"resolution":"merge"})");
  EXPECT_EQ(report["message"],
            "Merged remote backup (0 groups, 1 snippets, 0 clipboard items) and uploaded;"
            " changed on both sides, the other text kept as a version: \"Shared\"");
  const auto file_key = a_.db().get_snippet(key).value().value().files.at(0);
  EXPECT_EQ(a_.db().get_file(file_key).value().value().content, "edited there");
  const auto versions = a_.db().list_file_versions(file_key, 0).value();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].content, "edited here");
  EXPECT_EQ(versions[0].source, "sync-merge");
  const auto history = a_.db().get_sync_logs().value();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].message, report["message"]);

  // Merged again, nothing has changed on both sides since.
  EXPECT_EQ(answer("resolve_webdav_conflict", R"({"resolution":"merge"})")["message"],
            "Merged remote backup (0 groups, 0 snippets, 0 clipboard items) and uploaded");
}

TEST_F(SyncWebDavCommandsTest, AMergeOfAnotherAccountKindChangesNothing) {
  make_conflict();
  ASSERT_TRUE(b_.db().update_config([](tvl_models::Config& c) { c.account_type = "github"; }).has_value());
  ASSERT_TRUE(b_.service().upload_to_webdav().has_value());
  const auto remote_before = answer("get_remote_metadata");
  const auto result = call("resolve_webdav_conflict", R"({"resolution":"merge"})");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Database error: Invalid operation: Backup account type 'github' does not match current 'local'");
  EXPECT_EQ(answer("get_remote_metadata"), remote_before);
  EXPECT_EQ(a_.descriptions(), (std::vector<std::string>{"Mine", "Shared"}));
}

TEST_F(SyncWebDavCommandsTest, AChoiceWrittenOtherwiseIsRefusedBeforeTheRun) {
  for (const char* payload : {R"({})", R"({"resolution":"keep_local"})", R"({"resolution":1})"}) {
    SCOPED_TRACE(payload);
    const auto result = call("resolve_webdav_conflict", payload);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("invalid args `resolution` for command `resolve_webdav_conflict`"));
  }
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(lines("[Command] resolve_webdav_conflict").empty());
}

TEST_F(SyncWebDavCommandsTest, UploadAndDownloadAnnounceTheirRuns) {
  a_.add_snippet("First", "one");
  auto report = answer("upload_backup");
  EXPECT_EQ(report["action"], "upload");
  EXPECT_EQ(report["localTime"], report["timestamp"]);
  EXPECT_FALSE(report.contains("conflict"));
  auto seen = take_events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(payload_of(seen[1])["action"], "push");
  EXPECT_EQ(payload_of(seen[1])["source"], "manual");

  a_.now = a_.now + 60;
  report = answer("download_backup");
  EXPECT_EQ(report["action"], "download");
  EXPECT_EQ(report["message"], "Backup restored successfully");
  EXPECT_EQ(report["remoteTime"], answer("get_remote_metadata")["timestamp"]);
  expect_download_events();

  // Switched off: the bracket still opens and closes, nothing else.
  ASSERT_TRUE(a_.db().update_config([](tvl_models::Config& c) { c.webdav_enabled = false; }).has_value());
  for (const char* command : {"upload_backup", "download_backup", "start_sync"}) {
    EXPECT_EQ(call(command).error(), "Sync disabled") << command;
    EXPECT_THAT(take_events(), ElementsAre(kStarted, kFinished)) << command;
  }
  EXPECT_EQ(call("test_webdav_connection").error(), "Sync disabled");
  ASSERT_TRUE(a_.db().update_config([](tvl_models::Config& c) {
                    c.webdav_enabled = true;
                    c.webdav_password = std::nullopt;
                  }).has_value());
  EXPECT_EQ(call("start_sync").error(), "Sync not configured");
  // The history lists the two runs; the refusals ran nothing.
  const auto history = a_.db().get_sync_logs().value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].message, "Backup restored successfully");
  EXPECT_EQ(history[1].message, "Backup uploaded successfully");
}

TEST_F(SyncWebDavCommandsTest, RemoteMetadataAndItsDeletion) {
  EXPECT_EQ(call("get_remote_metadata").value(), "null");
  EXPECT_EQ(call("delete_remote_backup").value(), "null");
  EXPECT_THAT(lines("[Sync] "), ElementsAre("[Sync] Deleting remote backup...", "[Sync] Remote backup deleted"));

  a_.add_snippet("First", "one");
  ASSERT_TRUE(call("upload_backup").has_value());
  const auto meta = answer("get_remote_metadata");
  std::vector<std::string> keys;
  for (const auto& [key, value] : meta.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("version", "machine_id", "timestamp", "checksum"));
  EXPECT_EQ(meta["machine_id"], "machine-a");

  EXPECT_EQ(call("delete_remote_backup").value(), "null");
  EXPECT_FALSE(remote_exists("tavrel.json"));
  EXPECT_FALSE(remote_exists("tavrel.meta"));
  // Neither reads nor deletions are sync runs.
  EXPECT_EQ(take_events().size(), 3u);  // the upload's alone

  put_remote("tavrel.meta", "not json");
  EXPECT_THAT(call("get_remote_metadata").error(), StartsWith("JSON error: "));
}

TEST_F(SyncWebDavCommandsTest, TheConnectionTestAsksTheBaseWithDepthZero) {
  EXPECT_EQ(call("test_webdav_connection").value(), "true");
  ASSERT_TRUE(a_.db().update_config([](tvl_models::Config& c) { c.webdav_password = "wrong"; }).has_value());
  EXPECT_EQ(call("test_webdav_connection").error(), "Authentication failed");
  // A run the server refuses is in the history; the probe is not a run.
  EXPECT_EQ(call("start_sync").error(), "Authentication failed");
  const auto history = a_.db().get_sync_logs().value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].status, "error");
  EXPECT_EQ(history[0].message, "Authentication failed");

  // Only a WebDAV answer about the folder is a connection.
  const std::string folder = R"(<multistatus xmlns="DAV:"><response><href>/dav/</href></response></multistatus>)";
  struct Case {
    int status;
    std::string body;
    CommandResult expected;
  };
  const std::vector<Case> cases = {
      {200, folder, "true"},
      {207, folder, "true"},
      {207, "no such place", std::unexpected("WebDAV error: 207 - no WebDAV multistatus answer for /dav")},
      {401, "no such place", std::unexpected("Authentication failed")},
      {404, "no such place", std::unexpected("WebDAV error: 404 - no such place")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedHttpServer peer([&](const ScriptedRequest&) { return ScriptedAnswer{.status = c.status, .body = c.body}; });
    ASSERT_TRUE(a_.db().update_config([&](tvl_models::Config& cfg) { cfg.webdav_url = peer.url("/dav//"); }).has_value());
    EXPECT_EQ(call("test_webdav_connection"), c.expected);
    const auto asked = peer.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "PROPFIND");
    EXPECT_EQ(asked[0].target, "/dav");
    EXPECT_EQ(asked[0].header("Depth"), std::optional<std::string>("0"));
    EXPECT_EQ(asked[0].body, "");
  }
}

TEST_F(SyncWebDavCommandsTest, ARefusedDeletionOfTheDocumentLeavesTheMetadataAlone) {
  ScriptedHttpServer peer([](const ScriptedRequest&) { return ScriptedAnswer{.status = 403, .body = "read only"}; });
  ASSERT_TRUE(a_.db().update_config([&](tvl_models::Config& c) { c.webdav_url = peer.url(); }).has_value());
  EXPECT_EQ(call("delete_remote_backup").error(), "WebDAV error: 403 - read only");
  const auto asked = peer.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "DELETE");
  EXPECT_EQ(asked[0].target, "/tavrel/tavrel.json");
}

}  // namespace
}  // namespace tavrel_lib::commands
