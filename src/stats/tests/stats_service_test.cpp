// The statistics as a service, on a real store and the headless shell: the
// start-up switch, the worker the application then manages, and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/stats/stats_service.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/stats/worker.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::stats {
namespace {

using namespace std::chrono_literals;

class StatsServiceTest : public testing::Test {
 protected:
  StatsServiceTest() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir_.path().string(), options).value());
  }
  ~StatsServiceTest() override { service_->stop(); }

  std::uint64_t counted() {
    auto raw = load_raw_stats(*db_);
    return raw ? raw->total_expansions : 0;
  }
  bool eventually_counted(std::uint64_t n) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (counted() != n) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  tvl_testing::LogCapture log_;
  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<service::Service> service_ = make_stats_service();
};

TEST_F(StatsServiceTest, CountsFromItsStartUntilItsStop) {
  ASSERT_TRUE(service_->start({app_, db_}));
  EXPECT_EQ(log_.messages("tavrel_lib::setup"), std::vector<std::string>{"[Setup] Initializing stats manager..."});
  auto worker = app_.state<StatsWorker>();
  ASSERT_TRUE(worker);
  (*worker)->enqueue_expansion("sig", 3);
  ASSERT_TRUE(eventually_counted(1));

  service_->stop();
  (*worker)->enqueue_expansion("sig", 3);
  // A reset asked of the stopped worker answers instead of waiting for a
  // thread that is gone.
  auto reset = std::async(std::launch::async, [&] { return (*worker)->reset(); });
  ASSERT_EQ(reset.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reset.get());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counted(), 0u);
}

TEST_F(StatsServiceTest, TheStartUpSwitchLeavesExpansionsUncounted) {
  ASSERT_TRUE(db_->update_config([](tvl_models::Config& c) { c.startup_config.enable_stats = false; }));
  ASSERT_TRUE(service_->start({app_, db_}));
  EXPECT_FALSE(app_.state<StatsWorker>());
  EXPECT_EQ(log_.messages("tavrel_lib::setup"),
            std::vector<std::string>{"[Setup] Stats manager skipped by startup config"});
}

// Settings that no longer read count as every switch on.
TEST_F(StatsServiceTest, UnreadableSettingsStartTheWorker) {
  ASSERT_TRUE(db_->put("config_id_shared", "{\"name\":"));
  ASSERT_TRUE(service_->start({app_, db_}));
  EXPECT_TRUE(app_.state<StatsWorker>());
}

}  // namespace
}  // namespace tavrel_lib::stats
