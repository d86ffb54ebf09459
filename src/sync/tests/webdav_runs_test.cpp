// The WebDAV runs under the program's one sync lock, against Debian's
// Apache with mod_dav on 127.0.0.1: a run waits for the lock inside its
// bracket, and the tray's run and a page's run never interleave.

#include "tavrel_lib/sync/webdav_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <latch>
#include <regex>
#include <thread>

#include "run_fixture.h"
#include "tavrel_lib/sync/webdav_service.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/files.h"
#include "tvl_testing/scoped_env.h"

namespace tavrel_lib::sync {
namespace {

using ::testing::ElementsAre;

class WebDavRunsTest : public testing::RunFixture {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
    device_.use_webdav(apache_.url(), apache_.username(), apache_.password());
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "Apache's error log:\n" << apache_.error_log();
  }
  bool remote_exists() const { return std::filesystem::exists(apache_.root() / "tavrel" / "tavrel.json"); }
  // The sync core's lines, each cut before its first ':' or '(' (checksums
  // and times differ from run to run).
  std::vector<std::string> sync_lines() const {
    std::vector<std::string> out;
    for (auto line : lines("[Sync] ")) {
      if (const auto cut = line.find_first_of(":("); cut != std::string::npos) line.resize(cut);
      out.push_back(line);
    }
    return out;
  }

  tvl_testing::ApacheDav apache_;
};

TEST_F(WebDavRunsTest, ARunThatFindsTheLockHeldShowsBusyAndWaitsForIt) {
  device_.add_snippet("one", "first");
  std::optional<ActionResult> result;
  std::thread run;
  {
    const auto held = lock_->hold();
    run = std::thread([&] { result = runs().upload(device_.handle()); });
    ASSERT_TRUE(tvl_testing::eventually([&] { return !events().empty(); }));
    EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(lines("[Sync] ").empty());
    EXPECT_FALSE(remote_exists());
  }
  run.join();
  ASSERT_TRUE(result && result->has_value()) << (result ? (*result).error().text() : "");
  EXPECT_TRUE(remote_exists());
  const auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_THAT(seen[1], ::testing::StartsWith(R"(auto-sync-completed {"success":true,"action":"push")"));
  EXPECT_EQ(seen[2], "cloud-sync-finished null");
  EXPECT_TRUE(lock_->try_hold().owns_lock());
}

TEST_F(WebDavRunsTest, ATrayFullSyncAndAPageUploadStartedTogetherRunOneAfterTheOther) {
  tvl_testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (device_.data_dir() / "xdg").string());
  const auto service = make_webdav_service();
  ASSERT_TRUE(service->start({.app = app_, .db = device_.handle()}).has_value());
  device_.add_snippet("one", "first");

  std::latch go(2);
  std::optional<ActionResult> page;
  std::thread tray_run([&] {
    go.arrive_and_wait();
    tray::handler::run_sync(app_, device_.handle(), tray::SyncDirection::Full);
  });
  std::thread page_run([&] {
    go.arrive_and_wait();
    page = runs().upload(device_.handle());
  });
  tray_run.join();
  page_run.join();
  service->stop();
  ASSERT_TRUE(page && page->has_value());

  const auto seen = sync_lines();
  const std::vector<std::string> upload = {"[Sync] Starting upload to WebDAV...", "[Sync] Upload completed, checksum"};
  const auto smart = std::ranges::find(seen, "[Sync] Starting smart sync...");
  ASSERT_NE(smart, seen.end()) << ::testing::PrintToString(seen);
  if (smart != seen.begin()) {
    // The page first: its whole run before the tray's.
    EXPECT_EQ(std::vector<std::string>(seen.begin(), smart), upload) << ::testing::PrintToString(seen);
  } else {
    // The tray first: its upload of the new library whole, then the page's.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()),
              (std::vector<std::string>{upload[0], upload[1], upload[0], upload[1]}))
        << ::testing::PrintToString(seen);
  }
  // Both ran in their brackets, and the tray's ended as a completed run.
  const auto all = events();
  EXPECT_EQ(std::ranges::count(all, "cloud-sync-finished null"), 2);
  EXPECT_EQ(std::ranges::count_if(all, [](const std::string& e) { return e.starts_with("auto-sync-completed"); }), 2);
  EXPECT_TRUE(lock_->try_hold().owns_lock());
  // The history lists both.
  const auto history = device_.db().get_sync_logs().value();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& entry : history) {
    EXPECT_EQ(entry.status, "success");
    EXPECT_EQ(entry.action, "sync");
  }
}

// A page's download keeps, in one safety copy, the library, settings and
// history it replaced: the same document a back-up of that moment gives,
// though written in parts, for a history of several parts.
TEST_F(WebDavRunsTest, APageDownloadKeepsTheDocumentItReplacedInItsSafetyCopy) {
  device_.add_snippet("Uploaded", "first");
  ASSERT_TRUE(runs().upload(device_.handle()).has_value());
  device_.add_snippet("Local later", "second");
  for (int i = 0; i < 300; ++i) {
    auto item = tvl_models::ClipboardItem::make("c" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                                std::string(8000, static_cast<char>('a' + i % 26)) + " \"é\"\n");
    ASSERT_TRUE(device_.db().insert_clipboard_item(item).has_value());
  }
  const std::string replaced =
      device_.db().backup_with_options({.include_clipboard = true, .for_remote = true}).value();
  clear_events();

  const auto down = runs().download(device_.handle());
  ASSERT_TRUE(down.has_value()) << down.error().text();
  EXPECT_EQ(device_.descriptions(), std::vector<std::string>{"Uploaded"});
  const auto copies = device_.safety_backups();
  ASSERT_EQ(copies.size(), 1u);
  const std::regex made(R"("timestamp": "[^"]*")");
  EXPECT_EQ(std::regex_replace(tvl_testing::read_file(copies[0]), made, "made"),
            std::regex_replace(replaced, made, "made"));
  EXPECT_GT(std::filesystem::file_size(copies[0]), std::size_t{4} << 20);
  EXPECT_THAT(events(), ElementsAre(R"(cloud-sync-started {"source":"manual"})", "clipboard:history-restored null",
                                    ::testing::StartsWith(R"(auto-sync-completed {"success":true,"action":"pull")"),
                                    "cloud-sync-finished null"));
}

}  // namespace
}  // namespace tavrel_lib::sync
