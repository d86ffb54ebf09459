// The sync core's place in the running program: its data-change clock fed
// by the flushes of the store the program opened, for as long as the
// service runs, and its plug-in hook answering with the plug-in source
// rules, both where the sync lanes will find them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/app/app_services.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::app {
namespace {

using tvl_sync::debounce::DataChangeClock;

std::shared_ptr<tvl_db::Database> open_store(const std::filesystem::path& dir) {
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto opened = tvl_db::Database::open(dir.string(), options);
  EXPECT_TRUE(opened.has_value()) << opened.error().text();
  return opened ? std::shared_ptr<tvl_db::Database>(std::move(*opened)) : nullptr;
}

class SyncCoreServiceTest : public testing::Test {
 protected:
  // A write the user could have made: one settings change, flushed.
  void change(tvl_db::Database& db) {
    const auto changed = db.update_config(
        [](tvl_models::Config& c) { c.language = c.language == "ja" ? "ko" : "ja"; });
    ASSERT_TRUE(changed.has_value()) << changed.error().text();
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<tvl_db::Database> db_ = open_store(dir_ / "db");
  std::atomic<std::int64_t> now_{1'800'000'000};
  std::shared_ptr<DataChangeClock> clock_ =
      std::make_shared<DataChangeClock>([this] { return now_.load(); });
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<service::Service> service_ = make_sync_core_service(clock_);
};

TEST_F(SyncCoreServiceTest, StampsTheClockOnEachFlushOfItsStoreWhileItRuns) {
  change(*db_);
  EXPECT_EQ(clock_->last_change(), 0u) << "stamped before it started";
  ASSERT_TRUE(service_->start({.app = app_, .db = db_}).has_value());
  const auto found = app_.state<DataChangeClock>();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get(), clock_.get());

  change(*db_);
  EXPECT_EQ(clock_->last_change(), 1'800'000'000u);

  // The sync's own writes stay off the clock on the thread that makes
  // them, which only holds when the store calls back on the writing
  // thread; a write of another thread meanwhile is a change.
  now_ = 1'800'000'010;
  {
    const tvl_sync::debounce::OwnWrites own;
    change(*db_);
    EXPECT_EQ(clock_->last_change(), 1'800'000'000u) << "the sync's own write stamped the clock";
    std::thread other([&] { change(*db_); });
    other.join();
    EXPECT_EQ(clock_->last_change(), 1'800'000'010u);
  }

  // Another store of the same process is not the program's.
  now_ = 1'800'000'020;
  const auto other_store = open_store(dir_ / "other");
  ASSERT_NE(other_store, nullptr);
  change(*other_store);
  EXPECT_EQ(clock_->last_change(), 1'800'000'010u);

  service_->stop();
  change(*db_);
  EXPECT_EQ(clock_->last_change(), 1'800'000'010u) << "stamped after the service stopped";
}

TEST_F(SyncCoreServiceTest, ItsPluginHookAnswersWithThePluginSourceRules) {
  EXPECT_FALSE(app_.state<tvl_sync::PluginHook>().has_value());
  ASSERT_TRUE(service_->start({.app = app_, .db = db_}).has_value());
  const auto hook = app_.state<tvl_sync::PluginHook>();
  ASSERT_TRUE(hook.has_value());

  const auto dev_root = dir_ / "plugins";
  std::filesystem::create_directories(dev_root / "widget");
  const std::string in_root = "devlink:" + (dev_root / "widget").string();
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::vector<std::string> dev_dirs;
    bool external;
  };
  const Case cases[] = {
      {"no url", std::nullopt, {}, false},
      {"an npm package", "npm:@acme/widget", {}, true},
      {"a page on the web", "https://example.com/plugin/index.html", {dev_root.string()}, false},
      {"a development folder under a root", in_root, {"/nowhere", dev_root.string()}, true},
      {"a development folder under no root", in_root, {"/nowhere"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((*hook)->plugin_uses_external_files(c.url, c.dev_dirs), c.external) << c.name;
  }
  service_->stop();
}

}  // namespace
}  // namespace tavrel_lib::app
