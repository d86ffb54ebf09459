// The background auto-sync on the real runtime and a real store: its lane,
// window and debounce rules; rounds against Debian's Apache with mod_dav and
// the GitHub fake on 127.0.0.1; one report per WebDAV conflict; the restart;
// switching it off and on; a round waiting for the sync lock. The
// data-change clock is fed by the store's flushes, as start-up wires it, and
// reads a clock the test sets.

#include "tavrel_lib/sync/auto_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "run_fixture.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/config.h"
#include "tvl_sync/debounce.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/gist_host_fake.h"

namespace tavrel_lib::sync::auto_sync {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using nlohmann::json;
using tvl_testing::eventually;

TEST(AutoSyncRules, TheLaneTheWindowAndWhichDebounceWaitsAreLogged) {
  struct LaneCase {
    const char* name;
    std::function<void(tvl_models::Config&)> set;
    std::optional<AutoSyncBackend> lane;
  };
  const auto webdav = [](tvl_models::Config& c) {
    c.webdav_enabled = true;
    c.webdav_url = "https://dav.example/";
    c.webdav_username = "u";
    c.webdav_password = "p";
  };
  const std::vector<LaneCase> lanes = {
      {"github token beats WebDAV",
       [&](auto& c) {
         webdav(c);
         c.account_type = "github";
         c.github_token = "t";
       },
       AutoSyncBackend::Gist},
      {"an empty token is set", [](auto& c) { c.account_type = "github", c.github_token = ""; }, AutoSyncBackend::Gist},
      {"gitee", [](auto& c) { c.account_type = "gitee", c.gitee_token = "t"; }, AutoSyncBackend::Gist},
      {"gitlab", [](auto& c) { c.account_type = "gitlab", c.gitlab_token = "t"; }, AutoSyncBackend::Gist},
      {"another host's token", [](auto& c) { c.account_type = "github", c.gitee_token = "t"; }, std::nullopt},
      {"github without token, WebDAV complete",
       [&](auto& c) {
         webdav(c);
         c.account_type = "github";
       },
       AutoSyncBackend::WebDav},
      {"local account, WebDAV complete",
       [&](auto& c) {
         webdav(c);
         c.account_type = "local";
       },
       AutoSyncBackend::WebDav},
      {"WebDAV complete but off",
       [&](auto& c) {
         webdav(c);
         c.webdav_enabled = false;
       },
       std::nullopt},
      {"WebDAV empty password is set",
       [&](auto& c) {
         webdav(c);
         c.webdav_password = "";
       },
       AutoSyncBackend::WebDav},
      {"WebDAV without password",
       [&](auto& c) {
         webdav(c);
         c.webdav_password.reset();
       },
       std::nullopt},
      {"only the product's cloud", [](auto& c) { c.cloud_token = "c"; }, std::nullopt},
  };
  for (const auto& [name, set, lane] : lanes) {
    tvl_models::Config config;
    config.account_type = "local";
    set(config);
    EXPECT_EQ(choose_backend(config), lane) << name;
  }
  EXPECT_EQ(tvl_sync::to_string(AutoSyncBackend::Gist), "Cloud");
  EXPECT_EQ(tvl_sync::to_string(AutoSyncBackend::WebDav), "WebDav");

  for (const auto& [set, used] : std::initializer_list<std::pair<int, int>>{
           {0, 5}, {5, 5}, {-7, 5}, {1, 5}, {6, 6}, {600, 600}}) {
    EXPECT_EQ(effective_window(set), used) << set;
  }

  struct StepCase {
    std::uint64_t elapsed;
    std::int32_t window;
    DebounceStep step;
  };
  for (const auto& [elapsed, window, step] : std::initializer_list<StepCase>{
           {10, 600, {.remaining = 590, .ticks = 30, .logged = false}},
           {0, 600, {.remaining = 600, .ticks = 30, .logged = false}},
           {1, 600, {.remaining = 599, .ticks = 30, .logged = true}},
           {60, 600, {.remaining = 540, .ticks = 30, .logged = true}},
           {120, 600, {.remaining = 480, .ticks = 30, .logged = true}},
           {594, 600, {.remaining = 6, .ticks = 6, .logged = false}},
           {595, 600, {.remaining = 5, .ticks = 5, .logged = true}},
           {599, 600, {.remaining = 1, .ticks = 1, .logged = true}},
           {600, 600, {.sync = true}},
           {3, 0, {.remaining = 2, .ticks = 2, .logged = true}},
           {0, 2, {.remaining = 5, .ticks = 5, .logged = true}},
           {5, -1, {.sync = true}},
           {5, 6, {.remaining = 1, .ticks = 1, .logged = true}},
           {tvl_sync::debounce::kNoChangeYet, 600, {.sync = true}},
       }) {
    const auto got = debounce_step(elapsed, window);
    EXPECT_EQ(std::tie(got.sync, got.remaining, got.ticks, got.logged),
              std::tie(step.sync, step.remaining, step.ticks, step.logged))
        << "E=" << elapsed << " W=" << window;
  }
}

class AutoSyncTest : public testing::RunFixture {
 protected:
  ~AutoSyncTest() override {
    if (sync_) sync_->stop();
  }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "Apache's error log:\n" << apache_.error_log() << "Task lines:\n";
      for (const auto& line : lines("[AutoSync] ")) std::cerr << line << "\n";
    }
  }

  void settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(device_.db().update_config(change).has_value());
  }
  void use_webdav(int window) {
    device_.use_webdav(apache_.url(), apache_.username(), apache_.password());
    settings([&](tvl_models::Config& c) {
      c.auto_sync = true;
      c.auto_sync_second = window;
    });
  }

  // From here on every flush of the store stamps the clock, as start-up
  // wires it; before, no change was seen.
  void feed_clock() {
    flushes_ = device_.db().on_flush([this] { clock_->notify_data_change(); });
  }

  void make(std::chrono::milliseconds tick) {
    Options options{.tick = tick};
    options.webdav = {.safety_backup_dir = device_.data_dir(), .now = [this] { return device_.now.load(); }};
    options.gist.now = [] { return std::int64_t{1'767'225'600}; };
    sync_ = std::make_shared<AutoSync>(app_, device_.handle(), status_, clock_, lock_, std::move(options));
  }

  // The events of one name, payloads only.
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.starts_with(std::string(name) + " ")) out.push_back(e.substr(name.size() + 1));
    }
    return out;
  }
  std::size_t count_lines(std::string_view start) const {
    std::size_t n = 0;
    for (const auto& line : lines("[AutoSync] ")) n += line.starts_with(start) ? 1 : 0;
    return n;
  }
  std::vector<tvl_models::SyncLog> history() { return device_.db().get_sync_logs().value(); }

  static constexpr std::int64_t kStart = 1'900'000'000;
  tvl_testing::ApacheDav apache_;
  std::atomic<std::int64_t> now_{kStart};
  std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock_ =
      std::make_shared<tvl_sync::debounce::DataChangeClock>([this] { return now_.load(); });
  tvl_db::Subscription flushes_;
  std::shared_ptr<AutoSyncStatus> status_ = std::make_shared<AutoSyncStatus>();
  std::shared_ptr<AutoSync> sync_;
};

TEST_F(AutoSyncTest, StartsOnlyWhenSwitchedOnWithALaneAndOnlyOnce) {
  make(1000ms);
  device_.use_webdav(apache_.url(), apache_.username(), apache_.password());
  settings([](auto& c) { c.auto_sync = false; });
  sync_->start();
  settings([](auto& c) {
    c.auto_sync = true;
    c.webdav_enabled = false;
  });
  sync_->start();
  EXPECT_FALSE(status_->running.load());
  settings([](auto& c) { c.webdav_enabled = true; });
  status_->stop_requested = true;
  sync_->start();
  EXPECT_TRUE(status_->running.load());
  EXPECT_FALSE(status_->stop_requested.load()) << "a start withdraws a stop asked before it";
  status_->stop_requested = true;
  sync_->start();
  EXPECT_FALSE(status_->stop_requested.load());
  EXPECT_THAT(lines("[AutoSync] "),
              ElementsAre("[AutoSync] Auto sync disabled or no valid backend; not starting",
                          "[AutoSync] Auto sync disabled or no valid backend; not starting",
                          "[AutoSync] Starting background auto sync task (backend = Some(WebDav))",
                          "[AutoSync] Already running, skipping start"));
}

TEST_F(AutoSyncTest, WaitsOutTheFiveSecondWindowThenSyncsReportsAndWaitsAgain) {
  make(20ms);
  use_webdav(2);  // below 6: a window of 5
  feed_clock();
  device_.add_snippet("one", "first");
  ASSERT_EQ(clock_->last_change(), static_cast<std::uint64_t>(kStart)) << "the store's write stamps the clock";
  sync_->start();
  const std::string waiting = "[AutoSync] Data changed 0s ago, waiting 5s more before sync (debounce)";
  ASSERT_TRUE(eventually([&] { return count_lines(waiting) >= 2; }));
  now_ = kStart + 3;
  ASSERT_TRUE(eventually(
      [&] { return count_lines("[AutoSync] Data changed 3s ago, waiting 2s more before sync (debounce)") >= 1; }));
  // Edited again: the quiet period starts over.
  device_.add_snippet("two", "second");
  const auto restarted = count_lines(waiting);
  ASSERT_TRUE(eventually([&] { return count_lines(waiting) > restarted; }));
  EXPECT_EQ(count_lines("[AutoSync] Starting full sync"), 0u);
  EXPECT_TRUE(events().empty());

  now_ = kStart + 7;
  ASSERT_TRUE(eventually([&] { return count_lines("[AutoSync] Data changed 4s ago, waiting 1s more") >= 1; }));
  EXPECT_EQ(count_lines("[AutoSync] Starting full sync"), 0u);
  now_ = kStart + 8;
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-completed").size() == 2; }, 30s));
  EXPECT_TRUE(std::filesystem::exists(apache_.root() / "tavrel" / "tavrel.json"));
  // The clock stays put: every round after the window finds 5 s of quiet.
  std::size_t rounds = 0;
  for (const auto& line : lines("[AutoSync] Starting full sync")) {
    EXPECT_EQ(line, "[AutoSync] Starting full sync (backend = WebDav, 5s since last change)...");
    ++rounds;
  }
  EXPECT_GE(rounds, 2u);
  EXPECT_TRUE(eventually([&] { return count_lines("[AutoSync] Next sync in 5 seconds") >= 2; }));

  const auto seen = events();
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0], R"(cloud-sync-started {"source":"auto"})");
  const json first = json::parse(events_named("auto-sync-completed")[0]);
  EXPECT_EQ(first.dump(), json({{"success", true},
                                {"action", "sync"},
                                {"message", first["message"]},
                                {"stats", {{"created", 0}, {"updated", 1}, {"deleted", 0}, {"failed", 0}}},
                                {"timestamp", first["timestamp"]},
                                {"source", "auto"}})
                              .dump());
  EXPECT_TRUE(first["timestamp"].is_number_integer());
  EXPECT_EQ(seen[2], "cloud-sync-finished null");
  // Nothing changed since: the second round finds both sides alike.
  const json second = json::parse(events_named("auto-sync-completed")[1]);
  EXPECT_EQ(second["message"], "Already in sync");
  EXPECT_EQ(second["stats"]["updated"], 0);

  // The rounds' own writes (baseline, history) are no change to sync.
  now_ = kStart + 100;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clock_->last_change(), static_cast<std::uint64_t>(kStart + 3));
  const auto entries = history();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.back().status, "success");
  EXPECT_EQ(entries.back().details->updated, 1u);
  EXPECT_EQ(entries[entries.size() - 2].message, "Already in sync");
  EXPECT_EQ(entries[entries.size() - 2].details->updated, 0u);
}

TEST_F(AutoSyncTest, ReportsEachWebDavConflictPairOnceAndANewPairOrANewTaskAgain) {
  tvl_sync::testing_support::Device other("machine-b");
  other.use_webdav(apache_.url(), apache_.username(), apache_.password());
  other.add_snippet("theirs", "remote");
  ASSERT_TRUE(other.service().upload_to_webdav().has_value());

  make(20ms);
  use_webdav(0);
  device_.add_snippet("mine", "local");
  sync_->start();
  ASSERT_TRUE(eventually([&] { return count_lines("[AutoSync] WebDAV sync conflict: ") >= 3; }, 60s));
  EXPECT_EQ(events_named("auto-sync-error").size(), 1u);
  EXPECT_GE(count_lines("[AutoSync] Same WebDAV conflict already reported, skipping duplicate notification"), 2u);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "conflict");
  const json error = json::parse(events_named("auto-sync-error")[0]);
  EXPECT_EQ(error["source"], "auto");
  EXPECT_EQ(error["message"], history()[0].message);
  EXPECT_THAT(events_named("auto-sync-completed"), ::testing::IsEmpty());
  EXPECT_EQ(device_.descriptions(), std::vector<std::string>{"mine"}) << "a conflict changes nothing here";

  // The other side moves on: a new pair, told once more.
  other.add_snippet("theirs too", "remote 2");
  ASSERT_TRUE(other.service().upload_to_webdav().has_value());
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-error").size() == 2; }, 30s));

  // A new task remembers nothing.
  sync_->restart();
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-error").size() == 3; }, 30s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_named("auto-sync-error").size(), 3u);
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(AutoSyncTest, RestartEndsTheOldTaskWithinTwoSecondsAndStartsAFreshOne) {
  // One-second ticks, as the program has them; the task then sits in its
  // ten-minute interval.
  make(1000ms);
  use_webdav(600);
  sync_->start();
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-completed").size() == 1; }, 30s));
  ASSERT_TRUE(eventually([&] { return count_lines("[AutoSync] Next sync in 600 seconds") == 1; }));

  const auto before = std::chrono::steady_clock::now();
  sync_->restart();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(count_lines("[AutoSync] Received stop signal during wait, exiting"), 1u);
  EXPECT_TRUE(status_->running.load());
  EXPECT_EQ(count_lines("[AutoSync] Starting background auto sync task"), 2u);

  // The new task has its own start pause, then syncs: the library has not
  // changed since the process began.
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-completed").size() == 2; }, 30s));
  EXPECT_EQ(count_lines("[AutoSync] Starting full sync (backend = WebDav, 18446744073709551615s since last change)"),
            2u);
}

// Unreadable settings make the task wait half a minute before it reads them
// again; a restart meanwhile must not wait for that, nor leave it running.
TEST_F(AutoSyncTest, RestartEndsATaskWaitingOutUnreadableSettings) {
  make(1000ms);
  use_webdav(600);
  sync_->start();
  ASSERT_TRUE(device_.db().put("config_id_shared", "{\"name\":").has_value());
  ASSERT_TRUE(device_.db().flush().has_value());
  ASSERT_TRUE(eventually([&] { return count_lines("[AutoSync] Failed to get config: ") == 1; }, 10s));

  const auto before = std::chrono::steady_clock::now();
  sync_->restart();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(count_lines("[AutoSync] Received stop signal during wait, exiting"), 1u);
  // The new start cannot read them either and starts nothing.
  EXPECT_EQ(count_lines("[AutoSync] Failed to get config: "), 2u);
  EXPECT_FALSE(status_->running.load());
  EXPECT_TRUE(events().empty());
}

TEST_F(AutoSyncTest, SwitchedOffItEndsAtTheNextPassAndSwitchedOnARestartBringsItBack) {
  make(20ms);
  use_webdav(0);
  sync_->start();
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-completed").size() == 1; }, 30s));
  settings([](auto& c) { c.auto_sync = false; });
  ASSERT_TRUE(eventually([&] { return !status_->running.load(); }));
  EXPECT_EQ(count_lines("[AutoSync] Auto sync disabled, stopping"), 1u);
  EXPECT_EQ(count_lines("[AutoSync] Background task stopped"), 1u);
  const auto rounds = events_named("auto-sync-completed").size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_named("auto-sync-completed").size(), rounds);

  settings([](auto& c) { c.auto_sync = true; });
  sync_->restart();
  EXPECT_TRUE(status_->running.load());
  ASSERT_TRUE(eventually([&] { return events_named("auto-sync-completed").size() == rounds + 1; }, 30s));

  // Without a lane the task ends as well.
  settings([](auto& c) { c.webdav_url.reset(); });
  ASSERT_TRUE(eventually([&] { return !status_->running.load(); }));
  EXPECT_EQ(count_lines("[AutoSync] No valid sync backend configured (cloud or WebDAV), stopping"), 1u);
}

TEST_F(AutoSyncTest, ARoundThatFindsTheLockHeldShowsBusyAndWaitsForTheOtherRun) {
  make(20ms);
  use_webdav(0);
  device_.add_snippet("one", "first");
  {
    const auto held = lock_->hold();
    sync_->start();
    ASSERT_TRUE(eventually([&] { return !events().empty(); }, 30s));
    EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"auto"})"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count_lines("[AutoSync] WebDAV full sync"), 0u);
    EXPECT_FALSE(std::filesystem::exists(apache_.root() / "tavrel" / "tavrel.json"));
    EXPECT_EQ(events().size(), 1u);
  }
  ASSERT_TRUE(eventually([&] { return events().size() >= 3; }, 30s));
  const auto seen = events();
  EXPECT_THAT(seen[1], StartsWith(R"(auto-sync-completed {"success":true,"action":"sync")"));
  EXPECT_EQ(seen[2], "cloud-sync-finished null");
  EXPECT_TRUE(std::filesystem::exists(apache_.root() / "tavrel" / "tavrel.json"));
}

TEST_F(AutoSyncTest, TheGistLaneRunsAFullSyncAndReportsItsCounts) {
  tvl_testing::GistHostFake host(tvl_testing::GistHostFake::Host::kGitHub);
  ASSERT_TRUE(host.start());
  settings([&](tvl_models::Config& c) {
    c.account_type = "github";
    c.github_token = "fake-token";
    c.github_api_base = host.api_base();
    c.auto_sync = true;
    c.auto_sync_second = 0;
  });
  device_.add_snippet("greeting", "hello");
  make(20ms);
  sync_->start();
  ASSERT_TRUE(eventually([&] { return !events_named("auto-sync-completed").empty(); }, 30s));
  EXPECT_EQ(host.gists().size(), 1u);
  EXPECT_EQ(events()[0], R"(cloud-sync-started {"source":"auto"})");
  const json done = json::parse(events_named("auto-sync-completed")[0]);
  EXPECT_EQ(done["stats"], json({{"created", 1}, {"updated", 0}, {"deleted", 0}, {"failed", 0}}));
  EXPECT_EQ(done["source"], "auto");
  EXPECT_FALSE(done.contains("changes"));
  EXPECT_FALSE(done.contains("failures"));
  EXPECT_EQ(count_lines("[AutoSync] Cloud full sync completed: 1 created, 0 updated, 0 deleted, 0 failed"), 1u);
  const auto entries = history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().status, "success");
  EXPECT_EQ(entries.back().details->created, 1u);

  // A host that refuses the token: an error, three ways, and the task goes on.
  host.set_token("another");
  ASSERT_TRUE(eventually([&] { return !events_named("auto-sync-error").empty(); }, 30s));
  EXPECT_EQ(history()[0].status, "error");
  EXPECT_TRUE(status_->running.load());
}

TEST_F(AutoSyncTest, TheServiceNeedsTheClockAndTheLockAndRestartsOnItsSettings) {
  use_webdav(0);
  settings([](auto& c) { c.auto_sync = false; });
  {
    const auto service = make_auto_sync_service({.tick = 20ms});
    const auto started = service->start({.app = app_, .db = device_.handle()});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "no data-change clock was made at start-up");
  }
  app_.manage(clock_);
  Options options{.tick = 20ms};
  options.webdav.safety_backup_dir = device_.data_dir();
  const auto service = make_auto_sync_service(std::move(options));
  ASSERT_TRUE(service->start({.app = app_, .db = device_.handle()}).has_value());
  const auto registered = app_.state<AutoSync>();
  ASSERT_TRUE(registered.has_value());
  const auto status = app_.state<AutoSyncStatus>();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE((*status)->running.load());

  const auto before = device_.config();
  settings([](auto& c) { c.auto_sync = true; });
  ASSERT_TRUE(service->reload(before, device_.config()).has_value());
  ASSERT_TRUE(eventually([&] { return !events_named("auto-sync-completed").empty(); }, 30s));
  // A save that leaves its fields alone restarts nothing.
  ASSERT_TRUE(service->reload(device_.config(), device_.config()).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_lines("[AutoSync] Stopping background auto sync task"), 1u);
  service->stop();
  EXPECT_FALSE((*status)->running.load());
}

}  // namespace
}  // namespace tavrel_lib::sync::auto_sync
