// The cloud rounds on real stores against the cloud service's stand-in on
// 127.0.0.1, with a wall clock the test sets: the guards of the
// opportunistic round (sign-in, another run in progress, the cooldown's
// last millisecond and a stamp in the future), what a forced round does
// instead, the events, stamp and history of a round, a refused sign-in,
// and the rounds in a direction (refusals that send nothing, and the
// single-snippet pull that never overwrites a snippet edited here).
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.h"
#include "event_recorder.h"
#include "sync_fixture.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/cloud_fake.h"
#include "tvl_testing/eventually.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/waits_until_released.h"

namespace tavrel_lib::sync {
namespace {

using ::testing::ElementsAre;
using tvl_sync::testing_support::Device;

constexpr char kToken[] = "tok-1";
constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z, in ms

// One computer: its store, its application and its rounds, signed in to
// the fake with personal sync on, and the events its windows got.
struct Home {
  Home(const std::string& machine, const std::string& api_base) : device(machine), app(shell::make_headless_backend(), runtime) {
    tavrel_lib::service::manage_store(app, device.handle());
    settings([&](tvl_models::Config& c) {
      c.cloud_token = kToken;
      c.cloud_api_base = api_base;
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    });
    rounds = std::make_shared<CloudRounds>(
        app, lock, endpoint,
        CloudRounds::Options{.now = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now.load())); }});
  }
  ~Home() { runtime.shutdown(); }

  void settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(device.db().update_config(change).has_value());
  }
  std::vector<std::string> take_events() { return recorded.take(); }
  std::vector<std::string> take_event_names() { return recorded.take_names(); }
  CloudRoundResult trigger(std::string_view source, bool force) {
    return rounds->trigger_cloud_sync(device.handle(), source, force);
  }
  CloudRoundResult run(const CloudDirection& direction) {
    return rounds->run_cloud_sync(device.handle(), direction, "invoke");
  }
  std::string file_text(const std::string& key) {
    const auto snippet = device.db().get_snippet_raw(key).value();
    EXPECT_TRUE(snippet.has_value());
    const auto file = device.db().get_file(snippet->files.at(0)).value();
    return file ? file->content : std::string();
  }
  void edit(const std::string& key, const std::string& text) {
    auto snippet = device.db().get_snippet_raw(key).value().value();
    auto file = device.db().get_file(snippet.files.at(0)).value().value();
    file.content = text;
    ASSERT_TRUE(device.db().update_file(file.key, file).has_value());
  }

  Device device;
  tvl_runtime::Runtime runtime{{.workers = 2, .blocking = 8}};
  shell::App app;
  testing::EventRecorder recorded{app, {"cloud-sync-started", "cloud-sync-finished", "auto-sync-completed",
                                        "auto-sync-error", "config:changed"}};
  std::shared_ptr<tvl_sync::SyncLock> lock = std::make_shared<tvl_sync::SyncLock>();
  std::shared_ptr<tvl_cloud::endpoint::Endpoint> endpoint =
      std::make_shared<tvl_cloud::endpoint::Endpoint>(tvl_cloud::endpoint::Endpoint::Options{});
  std::atomic<std::int64_t> now{kNow};
  std::shared_ptr<CloudRounds> rounds;
};

class CloudRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_account(kToken, {"acc-1", "ada@tvl.test", "Ada"});
    ASSERT_TRUE(fake_.start());
    a_ = std::make_unique<Home>("machine-a", fake_.url());
  }
  std::size_t requests() const { return fake_.requests().size(); }

  tvl_testing::LogCapture log_;
  tvl_testing::CloudFake fake_;
  std::unique_ptr<Home> a_;
};

TEST_F(CloudRoundTest, TheOpportunisticRoundWaitsOutTheCooldownToTheMillisecond) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> stamp;  // cloudLastSyncAt
    std::int64_t clock;                 // now
    bool runs;
  };
  const std::vector<Case> cases = {
      {"never synced", std::nullopt, kNow, true},
      {"899,999 ms ago", kNow - 899'999, kNow, false},
      {"900,000 ms ago", kNow - 900'000, kNow, true},
      {"a minute in the future", kNow + 60'000, kNow, false},
      {"14:59.999 after a future stamp", kNow + 60'000, kNow + 60'000 + 899'999, false},
      {"15 minutes after a future stamp", kNow + 60'000, kNow + 60'000 + 900'000, true},
  };
  for (const auto& c : cases) {
    a_->now = c.clock;
    a_->settings([&](tvl_models::Config& config) { config.cloud_last_sync_at = c.stamp; });
    a_->take_events();
    fake_.clear_requests();
    const auto report = a_->trigger("tvlcloud-startup", false);
    ASSERT_TRUE(report.has_value()) << c.name << ": " << report.error();
    EXPECT_EQ(report->source, "tvlcloud-startup") << c.name;
    if (c.runs) {
      EXPECT_NE(report->action, "skipped") << c.name;
      EXPECT_GT(requests(), 0U) << c.name;
      EXPECT_EQ(a_->device.config().cloud_last_sync_at, c.clock) << c.name;
    } else {
      EXPECT_EQ(report->action, "skipped") << c.name;
      EXPECT_EQ(report->message, "TVL Cloud sync cooldown") << c.name;
      EXPECT_EQ(report->timestamp, c.clock / 1000) << c.name;
      EXPECT_EQ(requests(), 0U) << c.name;
      EXPECT_TRUE(a_->take_events().empty()) << c.name;
      EXPECT_EQ(a_->device.config().cloud_last_sync_at, c.stamp) << c.name;
      // Forced, the same round runs.
      const auto forced = a_->trigger("tvlcloud-manual", true);
      ASSERT_TRUE(forced.has_value()) << c.name << ": " << forced.error();
      EXPECT_NE(forced->action, "skipped") << c.name;
      EXPECT_GT(requests(), 0U) << c.name;
    }
  }
}

TEST_F(CloudRoundTest, ARoundFramesItselfWithItsEventsStampAndHistory) {
  a_->device.add_snippet("Greeting", "hello");
  const auto report = a_->trigger("tvlcloud-manual", true);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->success);
  EXPECT_EQ(report->stats.created, 1U);
  const auto seen = a_->take_events();
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[0], R"(cloud-sync-started {"source":"tvlcloud-manual"})");
  EXPECT_EQ(nlohmann::json::parse(seen[1].substr(seen[1].find(' ') + 1)), nlohmann::json::parse(report->serialize()));
  EXPECT_THAT(seen[1], ::testing::StartsWith("auto-sync-completed "));
  EXPECT_EQ(seen[2], R"(config:changed {"scope":"cloud","keys":["cloudLastSyncAt"]})");
  EXPECT_EQ(seen[3], "cloud-sync-finished null");
  EXPECT_EQ(tray::cloud_sync_busy::depth().load(), 0U);
  EXPECT_EQ(a_->device.config().cloud_last_sync_at, kNow);
  const auto history = a_->device.db().get_sync_logs().value();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].status, "success");
  EXPECT_EQ(history[0].message, "[TVL Cloud] " + report->message);
  ASSERT_TRUE(history[0].details.has_value());
  EXPECT_EQ(history[0].details->created, 1U);
  EXPECT_EQ(log_.count("[TVLCloud] tvlcloud-manual completed: created=1 updated=0 deleted=0 failed=0"), 1U);
}

TEST_F(CloudRoundTest, WithoutASignInNothingRunsAndOnlyTheForcedRoundsComplain) {
  a_->settings([](tvl_models::Config& c) { c.cloud_token.reset(); });
  const auto quiet = a_->trigger("tvlcloud-main-open", false);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->action, "skipped");
  EXPECT_EQ(quiet->message, "TVL Cloud not signed in");
  EXPECT_EQ(quiet->source, "tvlcloud-main-open");
  EXPECT_EQ(a_->trigger("tvlcloud-manual", true).error(), "Sign in to TVL Cloud first");
  EXPECT_EQ(a_->run(CloudDirection::push()).error(), "Sign in to TVL Cloud first");
  EXPECT_TRUE(a_->take_events().empty());
  EXPECT_EQ(requests(), 0U);
  EXPECT_TRUE(a_->device.db().get_sync_logs().value().empty());
}

TEST_F(CloudRoundTest, WhileAnotherRunHoldsTheBracketOnlyTheForcedRoundRuns) {
  const tray::cloud_sync_busy::Bracket other(a_->app, "tray");
  a_->take_events();
  const auto skipped = a_->trigger("tvlcloud-main-open", false);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->message, "TVL Cloud sync already running");
  EXPECT_TRUE(a_->take_events().empty());
  EXPECT_EQ(requests(), 0U);

  const auto forced = a_->trigger("tvlcloud-manual", true);
  ASSERT_TRUE(forced.has_value()) << forced.error();
  EXPECT_NE(forced->action, "skipped");
  EXPECT_THAT(a_->take_event_names(),
              ElementsAre("cloud-sync-started", "auto-sync-completed", "config:changed", "cloud-sync-finished"));
  EXPECT_EQ(tray::cloud_sync_busy::depth().load(), 1U);
}

TEST_F(CloudRoundTest, ARefusedSignInIsTheRoundsErrorAndClosesTheBracket) {
  a_->settings([](tvl_models::Config& c) { c.cloud_token = "revoked"; });
  const auto failed = a_->trigger("tvlcloud-startup", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Unauthorized (401): please sign in to TVL Cloud again");
  EXPECT_THAT(a_->take_events(),
              ElementsAre(R"(cloud-sync-started {"source":"tvlcloud-startup"})",
                          R"(auto-sync-error {"message":"Unauthorized (401): please sign in to TVL Cloud again","source":"tvlcloud-startup"})",
                          "cloud-sync-finished null"));
  EXPECT_FALSE(a_->device.config().cloud_last_sync_at.has_value());
  EXPECT_TRUE(a_->device.db().get_sync_logs().value().empty());
}

TEST_F(CloudRoundTest, RefusedDirectionsSendNothing) {
  struct Case {
    const char* name;
    CloudDirection direction;
    bool personal_on;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a shared snippet pushed", CloudDirection::push_snippet("shared_snippet_id_1"), true,
       "Forbidden (403): Shared snippets are read-only on this device."},
      {"a shared snippet pulled", CloudDirection::pull_snippet("shared_snippet_id_1"), true,
       "Forbidden (403): Shared snippets are updated with Sync now, not per-snippet pull."},
      {"a push with personal sync off", CloudDirection::push(), false,
       "Forbidden (403): Turn on Sync my snippets before uploading."},
      {"a snippet pushed with personal sync off", CloudDirection::push_snippet("snippet_id_1"), false,
       "Forbidden (403): Turn on Sync my snippets before uploading."},
      {"a snippet pulled with personal sync off", CloudDirection::pull_snippet("snippet_id_1"), false,
       "Forbidden (403): Turn on Sync my snippets before pulling a snippet."},
  };
  for (const auto& c : cases) {
    a_->settings([&](tvl_models::Config& config) { config.cloud_personal_sync_enabled = c.personal_on; });
    fake_.clear_requests();
    const auto refused = a_->run(c.direction);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
    EXPECT_EQ(requests(), 0U) << c.name;
    EXPECT_FALSE(a_->device.config().cloud_last_sync_at.has_value()) << c.name;
  }
  EXPECT_TRUE(a_->take_events().empty());
}

TEST_F(CloudRoundTest, APulledSnippetOverwritesOnlyWhatWasNotEditedHere) {
  Home b("machine-b", fake_.url());
  const auto key = a_->device.add_snippet("Greeting", "hello");
  ASSERT_TRUE(a_->run(CloudDirection::push()).has_value());
  ASSERT_TRUE(b.run(CloudDirection::pull()).has_value());
  ASSERT_EQ(b.file_text(key), "hello");

  // Edited on B only: A takes it.
  b.edit(key, "hello from b");
  ASSERT_TRUE(b.run(CloudDirection::push_snippet(key)).has_value());
  a_->take_events();
  const auto pulled = a_->run(CloudDirection::pull_snippet(key));
  ASSERT_TRUE(pulled.has_value()) << pulled.error();
  EXPECT_TRUE(pulled->success);
  EXPECT_EQ(pulled->action, "pull");
  EXPECT_EQ(pulled->stats.updated, 1U);
  ASSERT_EQ(pulled->changes.size(), 1U);
  EXPECT_EQ(pulled->changes[0].snippet_key, key);
  EXPECT_EQ(pulled->source, "invoke");
  EXPECT_EQ(a_->file_text(key), "hello from b");
  EXPECT_EQ(a_->device.config().cloud_last_sync_at, kNow);
  EXPECT_THAT(a_->take_event_names(), ElementsAre("config:changed"));

  // Edited on both: A's edit stays and the pull says why.
  a_->edit(key, "hello from a");
  b.edit(key, "hello again from b");
  ASSERT_TRUE(b.run(CloudDirection::push_snippet(key)).has_value());
  a_->settings([](tvl_models::Config& c) { c.cloud_last_sync_at.reset(); });
  const auto refused = a_->run(CloudDirection::pull_snippet(key));
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->stats.updated, 0U);
  EXPECT_EQ(refused->stats.failed, 1U);
  ASSERT_EQ(refused->failures.size(), 1U);
  EXPECT_EQ(refused->failures[0].error, kPullSnippetConflict);
  EXPECT_THAT(refused->message, ::testing::EndsWith(std::string("; First error: ") + std::string(kPullSnippetConflict).substr(0, 160) + " (x1)"));
  EXPECT_EQ(a_->file_text(key), "hello from a");
  EXPECT_FALSE(a_->device.config().cloud_last_sync_at.has_value());
  EXPECT_TRUE(a_->take_events().empty());
}

// The rounds go with their application, on a runtime that outlives both:
// the application's teardown waits for the round under way, and a round
// still queued then never starts.
TEST_F(CloudRoundTest, AnApplicationGoesOnlyOnceItsRoundUnderWayHasEnded) {
  tvl_runtime::Runtime runtime({.workers = 1, .blocking = 2});
  Device device("machine-b");
  ASSERT_TRUE(device.db()
                  .update_config([&](tvl_models::Config& c) {
                    c.cloud_token = kToken;
                    c.cloud_api_base = fake_.url();
                    c.cloud_personal_sync_enabled = true;
                    c.cloud_personal_sync_confirmed = true;
                    c.cloud_last_sync_at = kNow - kCloudCooldownMs;
                  })
                  .has_value());
  auto app = std::make_unique<shell::App>(shell::make_headless_backend(), runtime);
  tavrel_lib::service::manage_store(*app, device.handle());
  // The first round's cooldown check holds it on the only worker.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  const CloudRounds::Clock clock = [&] {
    if (asked++ == 0) {
      holding.set_value();
      released.wait();
    }
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow));
  };
  app->manage(std::make_shared<CloudRounds>(*app, std::make_shared<tvl_sync::SyncLock>(),
                                            std::make_shared<tvl_cloud::endpoint::Endpoint>(
                                                tvl_cloud::endpoint::Endpoint::Options{}),
                                            CloudRounds::Options{.now = clock}));
  app->state<CloudRounds>().value()->spawn_cloud_sync("under-way", false);
  holding.get_future().wait();
  app->state<CloudRounds>().value()->spawn_cloud_sync("queued", false);

  EXPECT_TRUE(tvl_testing::waits_until_released([&] { app.reset(); }, [&] { release.set_value(); }))
      << "the application went under its round";
  EXPECT_EQ(log_.count("[TVLCloud] under-way completed"), 1U);
  // Every round reads the clock for its cooldown.
  const int asked_by_the_first = asked.load();
  // The worker takes its tasks in order: the queued round has had its turn.
  std::promise<void> turned;
  runtime.spawn([&] { turned.set_value(); });
  turned.get_future().wait();
  EXPECT_EQ(asked.load(), asked_by_the_first) << "the queued round ran";
}

TEST_F(CloudRoundTest, TheServiceRunsTheStartUpRoundAndOneEachTimeTheMainWindowComesBack) {
  a_->app.manage(a_->lock);
  auto service = make_cloud_round_service(
      {.now = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(a_->now.load())); }});
  ASSERT_TRUE(service->start({.app = a_->app, .db = a_->device.handle()}).has_value());
  ASSERT_TRUE(tvl_testing::eventually([&] { return log_.count("[TVLCloud] tvlcloud-startup completed") == 1; }));

  // Back after a hide, however many ways it comes back: one round, once
  // the cooldown of the start-up's is over.
  const auto hidden = a_->app.state<windows::MainWindowWasHidden>().value();
  a_->now = kNow + kCloudCooldownMs;
  hidden->set();
  EXPECT_TRUE(hidden->consume());
  EXPECT_FALSE(hidden->consume());
  ASSERT_TRUE(tvl_testing::eventually([&] { return log_.count("[TVLCloud] tvlcloud-main-open completed") == 1; }));

  // The program's cloud lane runs on the rounds the service made, unguarded.
  const auto lane = program_lanes(a_->app, a_->lock, {}).lane(tvl_sync::SyncLane::Cloud);
  ASSERT_TRUE(lane);
  const auto pulled = lane->pull(a_->device.handle(), "tray");
  ASSERT_TRUE(pulled.has_value()) << pulled.error();
  EXPECT_EQ(pulled->report.action, "pull");
  EXPECT_EQ(pulled->report.source, "tray");
  service->stop();
}

}  // namespace
}  // namespace tavrel_lib::sync
