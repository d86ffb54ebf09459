// The sync commands as the pages call them: through the dispatcher, on
// real stores in temporary folders, against the GitHub fake, Debian's
// Apache with mod_dav and the cloud service's stand-in, all on 127.0.0.1.
// Which lane the settings pick, the events of each lane in their order,
// the single-snippet pulls, the gist commands that ignore the lane, the
// cloud's round and switch, and two computers of one person syncing
// through each lane.
#include "tavrel_lib/commands/sync_lane_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.h"
#include "event_recorder.h"
#include "sync_fixture.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/sync_webdav_commands.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/sync_lanes.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;
using tvl_sync::testing_support::Device;

constexpr char kCloudToken[] = "tok-1";
constexpr char kInvokeStarted[] = R"(cloud-sync-started {"source":"invoke"})";
constexpr char kManualStarted[] = R"(cloud-sync-started {"source":"manual"})";
constexpr char kFinished[] = "cloud-sync-finished null";

// One computer of the person: its store, its application with the sync
// commands bound and the cloud's rounds made as the program's service
// makes them, and what its windows were told.
struct Home {
  explicit Home(const std::string& machine) : device(machine), app(shell::make_headless_backend(), runtime), dispatcher(app) {
    tavrel_lib::service::manage_store(app, device.handle());
    app.manage(lock);
    app.manage(endpoint);
    app.manage(std::make_shared<sync::CloudRounds>(
        app, lock, endpoint, sync::CloudRounds::Options{.now = [this] {
          return std::chrono::system_clock::time_point(std::chrono::seconds(device.now.load()));
        }}));
    const tvl_sync::WebDavSyncOptions webdav{.safety_backup_dir = device.data_dir(),
                                              .now = [this] { return device.now.load(); }};
    bind_sync_lane_commands(dispatcher, webdav);
    bind_sync_webdav_commands(dispatcher, webdav);
  }
  ~Home() { runtime.shutdown(); }

  CommandResult call(const std::string& command, const std::string& payload = "{}") {
    return dispatcher.invoke_and_wait({.command = command, .payload = payload, .window = "main", .webviews = {"main"}});
  }
  json answer(const std::string& command, const std::string& payload = "{}") {
    auto result = call(command, payload);
    EXPECT_TRUE(result.has_value()) << command << ": " << result.error();
    return result ? json::parse(*result) : json();
  }
  std::string error(const std::string& command, const std::string& payload = "{}") {
    auto result = call(command, payload);
    EXPECT_FALSE(result.has_value()) << command << " answered " << *result;
    return result ? std::string() : result.error();
  }
  std::vector<std::string> take_events() { return recorded.take(); }
  std::vector<std::string> take_event_names() { return recorded.take_names(); }
  void settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(device.db().update_config(change).has_value());
  }

  Device device;
  tvl_runtime::Runtime runtime{{.workers = 2, .blocking = 8}};
  shell::App app;
  sync::testing::EventRecorder recorded{app, {"cloud-sync-started", "cloud-sync-finished", "auto-sync-completed",
                                              "clipboard:history-restored", "auto-sync-error", "config:changed"}};
  Dispatcher dispatcher;
  std::shared_ptr<tvl_sync::SyncLock> lock = std::make_shared<tvl_sync::SyncLock>();
  std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint =
      std::make_shared<tvl_cloud::endpoint::Endpoint>(tvl_cloud::endpoint::Endpoint::Options{});
};

json payload_of(const std::string& event) { return json::parse(event.substr(event.find(' ') + 1)); }

class SyncLaneCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
    ASSERT_TRUE(github_.start());
    cloud_.add_account(kCloudToken, {"acc-1", "ada@tvl.test", "Ada"});
    ASSERT_TRUE(cloud_.start());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "Apache's error log:\n" << apache_.error_log();
  }

  // Nothing set up; then `lane` ("gist", "webdav", "cloud") on `home`.
  void use(Home& home, std::string_view lane) {
    home.settings([&](tvl_models::Config& c) {
      c.account_type = "local";
      c.github_token.reset();
      c.webdav_enabled = false;
      c.cloud_token.reset();
      c.cloud_personal_sync_enabled = false;
      if (lane == "gist") {
        c.account_type = "github";
        c.github_token = "fake-token";
        c.github_api_base = github_.api_base();
      } else if (lane == "webdav") {
        c.webdav_enabled = true;
        c.webdav_url = apache_.url();
        c.webdav_username = apache_.username();
        c.webdav_password = apache_.password();
      } else if (lane == "cloud") {
        c.cloud_token = kCloudToken;
        c.cloud_api_base = cloud_.url();
        c.cloud_personal_sync_enabled = true;
        c.cloud_personal_sync_confirmed = true;
      }
    });
    home.take_events();
  }

  tvl_testing::LogCapture log_;
  tvl_testing::ApacheDav apache_;
  tvl_testing::GistHostFake github_{tvl_testing::GistHostFake::Host::kGitHub};
  tvl_testing::CloudFake cloud_;
  Home a_{"machine-a"};
};

TEST_F(SyncLaneCommandsTest, TheSettingsPickTheLaneThePushRunsOn) {
  struct Case {
    const char* name;
    std::function<void(tvl_models::Config&)> settings;
    const char* lane;   // the lane that ran: "gist", "webdav", "cloud"; none for an error
    const char* error;  // the answer's error
  };
  const auto webdav = [this](tvl_models::Config& c) {
    c.webdav_enabled = true;
    c.webdav_url = apache_.url();
    c.webdav_username = apache_.username();
    c.webdav_password = apache_.password();
  };
  const auto cloud = [this](tvl_models::Config& c) {
    c.cloud_token = kCloudToken;
    c.cloud_api_base = cloud_.url();
    c.cloud_personal_sync_enabled = true;
    c.cloud_personal_sync_confirmed = true;
  };
  const std::vector<Case> cases = {
      {"nothing", [](tvl_models::Config&) {}, nullptr, "No sync backend configured"},
      {"a GitHub token beside WebDAV and the cloud",
       [&](tvl_models::Config& c) {
         c.account_type = "github";
         c.github_token = "fake-token";
         c.github_api_base = github_.api_base();
         webdav(c);
         cloud(c);
       },
       "gist", nullptr},
      {"GitHub without its token, WebDAV and the cloud",
       [&](tvl_models::Config& c) {
         c.account_type = "github";
         webdav(c);
         cloud(c);
       },
       "webdav", nullptr},
      {"an emptied GitHub token keeps the gist lane",
       [&](tvl_models::Config& c) {
         c.account_type = "github";
         c.github_token = "";
         webdav(c);
       },
       nullptr, "Sync not configured"},
      {"GitLab with an empty token and no address",
       [&](tvl_models::Config& c) {
         c.account_type = "gitlab";
         c.gitlab_token = "";
         cloud(c);
       },
       nullptr, "Sync not configured"},
      // The cloud's lane, whose personal sync refuses to run beside WebDAV.
      {"WebDAV without its password, then the cloud",
       [&](tvl_models::Config& c) {
         webdav(c);
         c.webdav_password.reset();
         cloud(c);
       },
       nullptr,
       "API error 409 Some(\"byo_conflict\"): TVL Cloud personal sync cannot run together with Gist or WebDAV"},
      {"WebDAV switched off, then the cloud",
       [&](tvl_models::Config& c) {
         webdav(c);
         c.webdav_enabled = false;
         cloud(c);
       },
       "cloud", nullptr},
      {"an empty cloud token", [](tvl_models::Config& c) { c.cloud_token = ""; }, nullptr,
       "No sync backend configured"},
      {"the cloud with personal sync off",
       [&](tvl_models::Config& c) {
         cloud(c);
         c.cloud_personal_sync_enabled = false;
       },
       nullptr, "Forbidden (403): Turn on Sync my snippets before uploading."},
  };
  a_.device.add_snippet("Greeting", "hello");
  for (const auto& c : cases) {
    use(a_, "");
    a_.settings(c.settings);
    const auto result = a_.call("sync_push");
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name << " answered " << *result;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      const auto report = json::parse(*result);
      EXPECT_EQ(report["action"], "push") << c.name;
      EXPECT_EQ(report["success"], true) << c.name;
      const std::string message = report["message"];
      if (std::string_view(c.lane) == "gist") {
        EXPECT_THAT(message, StartsWith("Push completed: ")) << c.name;
        EXPECT_FALSE(report.contains("source")) << c.name;
      } else if (std::string_view(c.lane) == "webdav") {
        EXPECT_EQ(message, "Backup uploaded successfully") << c.name;
        EXPECT_EQ(report["source"], "invoke") << c.name;
        EXPECT_EQ(report["stats"]["updated"], 1) << c.name;
      } else {
        EXPECT_THAT(message, StartsWith("TVL Cloud personal: ")) << c.name;
        EXPECT_EQ(report["source"], "invoke") << c.name;
      }
    }
    const auto seen = a_.take_events();
    ASSERT_GE(seen.size(), 2U) << c.name;
    EXPECT_EQ(seen.front(), kInvokeStarted) << c.name;
    EXPECT_EQ(seen.back(), kFinished) << c.name;
    EXPECT_EQ(std::ranges::count_if(seen, [](const std::string& e) { return e.starts_with("auto-sync-completed"); }),
              c.error ? 0 : 1)
        << c.name;
  }
}

TEST_F(SyncLaneCommandsTest, EachLaneSendsItsEventsInOrder) {
  struct Case {
    const char* lane;
    const char* command;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"webdav", "sync_push", {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"webdav", "sync_pull",
       {"cloud-sync-started", "clipboard:history-restored", "auto-sync-completed", "cloud-sync-finished"}},
      {"webdav", "sync_full", {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"gist", "sync_push", {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"gist", "sync_pull", {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"gist", "sync_full", {"cloud-sync-started", "auto-sync-completed", "cloud-sync-finished"}},
      {"cloud", "sync_push", {"cloud-sync-started", "config:changed", "auto-sync-completed", "cloud-sync-finished"}},
      {"cloud", "sync_pull", {"cloud-sync-started", "config:changed", "auto-sync-completed", "cloud-sync-finished"}},
      {"cloud", "sync_full", {"cloud-sync-started", "config:changed", "auto-sync-completed", "cloud-sync-finished"}},
      {"", "sync_full", {"cloud-sync-started", "cloud-sync-finished"}},
  };
  a_.device.add_snippet("Greeting", "hello");
  for (const auto& c : cases) {
    use(a_, c.lane);
    const auto result = a_.call(c.command);
    EXPECT_EQ(result.has_value(), std::string_view(c.lane) != "") << c.lane << " " << c.command;
    const auto seen = a_.take_events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), kInvokeStarted) << c.lane << " " << c.command;
    std::vector<std::string> names;
    for (const auto& e : seen) names.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(names, c.events) << c.lane << " " << c.command;
    if (result) {
      const auto report = json::parse(*result);
      const bool sourced = std::string_view(c.lane) != "gist" || std::string_view(c.command) == "sync_full";
      EXPECT_EQ(report.contains("source"), sourced) << c.lane << " " << c.command;
      if (sourced) {
        EXPECT_EQ(report["source"], "invoke") << c.lane << " " << c.command;
      }
    }
  }
}

TEST_F(SyncLaneCommandsTest, AWebDavFullSyncAnnouncesItsConflict) {
  Home b("machine-b");
  use(a_, "webdav");
  use(b, "webdav");
  a_.device.add_snippet("Shared", "both");
  ASSERT_TRUE(a_.call("sync_push").has_value());
  ASSERT_TRUE(b.call("sync_pull").has_value());
  a_.device.add_snippet("Mine", "one");
  b.device.add_snippet("Theirs", "two");
  b.device.now = a_.device.now + 100;
  ASSERT_TRUE(b.call("sync_push").has_value());
  a_.device.now = a_.device.now + 200;
  a_.take_events();
  const auto report = a_.answer("sync_full");
  EXPECT_EQ(report["success"], false);
  EXPECT_EQ(report["action"], "conflict");
  EXPECT_EQ(report["message"], "Sync conflict detected - please choose resolution");
  const auto seen = a_.take_events();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(payload_of(seen[1]), report);
  EXPECT_EQ(a_.device.descriptions(), (std::vector<std::string>{"Mine", "Shared"}));
}

TEST_F(SyncLaneCommandsTest, AOneSnippetPullNeverRestoresTheWholeWebDavBackUp) {
  Home b("machine-b");
  use(a_, "webdav");
  use(b, "webdav");
  const auto key = a_.device.add_snippet("Mine", "one");
  b.device.add_snippet("Theirs", "two");
  ASSERT_TRUE(b.call("sync_push").has_value());
  a_.take_events();
  EXPECT_EQ(a_.error("sync_pull_snippet", json{{"snippetKey", key}}.dump()),
            "single-snippet pull is not available for WebDAV back-ups");
  EXPECT_THAT(a_.take_events(), ElementsAre(kInvokeStarted, kFinished));
  EXPECT_EQ(a_.device.descriptions(), (std::vector<std::string>{"Mine"}));
  EXPECT_TRUE(a_.device.safety_backups().empty());
}

TEST_F(SyncLaneCommandsTest, TheGistCommandsRunTheGistEngineWhateverTheLane) {
  use(a_, "webdav");
  // No code-host account: the engine's own refusal, inside the bracket.
  for (const char* command : {"cloud_push", "cloud_sync", "cloud_pull"}) {
    EXPECT_EQ(a_.error(command), "Invalid account type: local account doesn't support cloud sync") << command;
    EXPECT_THAT(a_.take_events(), ElementsAre(kManualStarted, kFinished)) << command;
  }
  EXPECT_EQ(a_.error("cloud_push_snippet", R"({"snippetKey":"snippet_id_none"})"),
            "Invalid account type: local account doesn't support cloud sync");
  a_.take_events();

  a_.settings([&](tvl_models::Config& c) {
    c.account_type = "github";
    c.github_token = "fake-token";
    c.github_api_base = github_.api_base();
  });
  const auto key = a_.device.add_snippet("Greeting", "hello");
  const auto pushed = a_.answer("cloud_push_snippet", json{{"snippetKey", key}}.dump());
  EXPECT_EQ(pushed["success"], true);
  EXPECT_FALSE(pushed.contains("source"));
  EXPECT_EQ(github_.gists().size(), 1U);
  const auto seen = a_.take_events();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], kManualStarted);
  EXPECT_EQ(payload_of(seen[1]), pushed);
  for (const char* command : {"cloud_push", "cloud_sync", "cloud_pull"}) {
    const auto report = a_.answer(command);
    EXPECT_EQ(report["success"], true) << command;
    EXPECT_FALSE(report.contains("source")) << command;
  }
  const auto pulled = a_.answer("cloud_pull_snippet", json{{"snippetKey", key}}.dump());
  EXPECT_EQ(pulled["action"], "pull");
  EXPECT_FALSE(pulled.contains("source"));
  EXPECT_EQ(a_.error("cloud_pull_snippet", R"({"snippetKey":"snippet_id_none"})"),
            "Sync error: Snippet not found: snippet_id_none");
}

TEST_F(SyncLaneCommandsTest, PersonalSyncIsSwitchedOnOnlyWithTheConfirmation) {
  struct Case {
    const char* name;
    std::function<void(tvl_models::Config&)> settings;
    bool enabled;
    bool confirmed;
    const char* error;  // none: null answered
    bool stored_on;
  };
  const auto signed_in = [this](tvl_models::Config& c) {
    c.cloud_token = kCloudToken;
    c.cloud_api_base = cloud_.url();
  };
  const std::vector<Case> cases = {
      {"not confirmed, signed out, beside WebDAV",
       [](tvl_models::Config& c) { c.webdav_enabled = true; }, true, false,
       "Must confirm that official servers can read snippet plaintext", false},
      {"confirmed beside a gist account, signed out",
       [](tvl_models::Config& c) { c.account_type = "github"; }, true, true,
       "Turn off GitHub/Gitee/GitLab Gist or WebDAV before enabling TVL Cloud personal sync", false},
      {"confirmed, signed out", [](tvl_models::Config&) {}, true, true, "Sign in to TVL Cloud first", false},
      {"confirmed and signed in", signed_in, true, true, nullptr, true},
      {"off, unconfirmed", signed_in, false, false, nullptr, false},
  };
  for (const auto& c : cases) {
    use(a_, "");
    a_.settings([](tvl_models::Config& config) { config.cloud_personal_sync_confirmed = false; });
    a_.settings(c.settings);
    const auto payload = json{{"enabled", c.enabled}, {"confirmed", c.confirmed}}.dump();
    const auto result = a_.call("set_cloud_personal_sync", payload);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, "null") << c.name;
    }
    const auto stored = a_.device.config();
    EXPECT_EQ(stored.cloud_personal_sync_enabled, c.stored_on) << c.name;
    EXPECT_EQ(stored.cloud_personal_sync_confirmed, c.stored_on) << c.name;
    EXPECT_EQ(cloud_.device_ids(kCloudToken).size(), c.stored_on ? 1U : 0U) << c.name;
    EXPECT_TRUE(a_.take_events().empty()) << c.name;
  }
  // Switched off, the confirmation stays and the device leaves the account.
  use(a_, "cloud");
  a_.settings([](tvl_models::Config& c) {
    c.cloud_personal_sync_enabled = false;
    c.cloud_personal_sync_confirmed = false;
  });
  ASSERT_TRUE(a_.call("set_cloud_personal_sync", R"({"enabled":true,"confirmed":true})").has_value());
  ASSERT_EQ(cloud_.device_ids(kCloudToken).size(), 1U);
  ASSERT_TRUE(a_.call("set_cloud_personal_sync", R"({"enabled":false,"confirmed":false})").has_value());
  EXPECT_FALSE(a_.device.config().cloud_personal_sync_enabled);
  EXPECT_TRUE(a_.device.config().cloud_personal_sync_confirmed);
  EXPECT_TRUE(cloud_.device_ids(kCloudToken).empty());
}

TEST_F(SyncLaneCommandsTest, TwoComputersShareOneLibraryOnEachLane) {
  // The gist lane: a push on one, a pull on the other.
  {
    Home b("machine-b");
    use(a_, "gist");
    use(b, "gist");
    a_.device.add_snippet("Over gists", "g");
    EXPECT_EQ(a_.answer("sync_push")["stats"]["created"], 1);
    EXPECT_EQ(b.answer("sync_pull")["stats"]["created"], 1);
    EXPECT_EQ(b.device.descriptions(), (std::vector<std::string>{"Over gists"}));
  }
  // WebDAV: the smart sync uploads, the other's full sync takes it.
  {
    Home b("machine-b");
    use(a_, "webdav");
    use(b, "webdav");
    EXPECT_EQ(a_.answer("start_sync")["action"], "upload");
    // A first sync of a library that never synced asks which to keep; the
    // restore puts the two in step.
    EXPECT_EQ(b.answer("sync_pull")["action"], "pull");
    a_.device.add_snippet("Later", "l");
    a_.device.now = a_.device.now + 60;
    EXPECT_EQ(a_.answer("start_sync")["action"], "upload");
    b.take_events();
    const auto full = b.answer("sync_full");
    EXPECT_EQ(full["action"], "pull");
    EXPECT_EQ(full["source"], "invoke");
    EXPECT_THAT(b.take_event_names(), ElementsAre("cloud-sync-started", "clipboard:history-restored",
                                                  "auto-sync-completed", "cloud-sync-finished"));
    EXPECT_EQ(b.device.descriptions(), (std::vector<std::string>{"Later", "Over gists"}));
  }
  // The cloud: a round on each, as the Home bar's "Sync now" runs it.
  {
    Home b("machine-b");
    use(a_, "cloud");
    use(b, "cloud");
    a_.device.add_snippet("Over the cloud", "c");
    const auto first = a_.answer("cloud_sync_now");
    EXPECT_EQ(first["success"], true);
    EXPECT_EQ(first["source"], "tvlcloud-manual");
    EXPECT_EQ(first["stats"]["created"], 3);
    const auto second = b.answer("cloud_sync_now", R"({"opportunistic":null})");
    EXPECT_EQ(second["source"], "tvlcloud-manual");
    EXPECT_EQ(b.device.descriptions(), (std::vector<std::string>{"Later", "Over gists", "Over the cloud"}));
    // Right after, the settings page's opportunistic round waits.
    const auto again = b.answer("cloud_sync_now", R"({"opportunistic":true})");
    EXPECT_EQ(again["action"], "skipped");
    EXPECT_EQ(again["message"], "TVL Cloud sync cooldown");
    EXPECT_EQ(again["source"], "tvlcloud-settings");
    EXPECT_EQ(cloud_.device_ids(kCloudToken).size(), 2U);
  }
}

// A run waits on its server and on the sync lock; it waits on the runtime's
// blocking pool, so the workers that the engine and the other commands
// share stay free meanwhile, however many runs wait.
TEST_F(SyncLaneCommandsTest, RunsWaitingOnTheSyncLockLeaveTheWorkersFree) {
  use(a_, "webdav");
  a_.device.add_snippet("Greeting", "hello");
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::promise<void>>();
  {
    const auto held = a_.lock->hold();
    // One run more than the runtime has workers, each held at the lock.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(a_.dispatcher.invoke({.command = "sync_full", .payload = "{}", .window = "main", .webviews = {"main"}},
                                       [answered](CommandResult) { ++*answered; }));
    }
    std::size_t started = 0;
    ASSERT_TRUE(tvl_testing::eventually([&] {
      for (const auto& name : a_.take_event_names()) started += name == "cloud-sync-started" ? 1 : 0;
      return started >= 2;
    }));
    a_.runtime.spawn([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the workers were all held by runs waiting for the lock";
  }
  ASSERT_TRUE(tvl_testing::eventually([&] { return answered->load() == 3; }));
}

}  // namespace
}  // namespace tavrel_lib::commands
