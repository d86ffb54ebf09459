// The application list over a scripted lister: the start-up load from the
// cache file, staleness, the one refresh worker and its follow-up pass, a
// worker that dies, icons through the pool and the cache of those used
// last, and launching only what the list holds.
#include "tavrel_lib/apps/app_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "orvane_utils/base64_strict.h"
#include "pasteboard/pasteboard.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::apps {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'800'000'000;

// A lister whose scans answer `apps`, that can hold a scan until let go,
// and that counts what it was asked.
class ScriptedLister : public AppLister {
 public:
  std::expected<std::vector<ListedApp>, std::string> scan() override {
    std::unique_lock lock(mutex_);
    ++scans_started;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (throw_next_int) {
      throw_next_int = false;
      throw 42;
    }
    if (fail_with) return std::unexpected(*fail_with);
    return apps;
  }
  std::optional<ListedApp> record_from_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    for (const auto& app : on_disk) {
      if (app.path == path) return app;
    }
    return std::nullopt;
  }
  std::optional<IconImage> icon_from_path(const std::string& path) override {
    icon_reads.fetch_add(1);
    while (icons_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (icon_delay.count() > 0) std::this_thread::sleep_for(icon_delay);
    if (!path.ends_with(".png")) return std::nullopt;
    return IconImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  }
  std::expected<void, std::string> launch(const ListedApp& app) override {
    std::lock_guard lock(mutex_);
    if (launch_error) return std::unexpected(*launch_error);
    launched.push_back(app.path);
    return {};
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `n` scans have begun.
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return scans_started >= n; });
  }

  std::vector<ListedApp> apps;
  std::vector<ListedApp> on_disk;
  std::optional<std::string> fail_with;
  std::optional<std::string> launch_error;
  bool throw_next_int = false;
  std::vector<std::string> launched;
  std::atomic<int> icon_reads{0};
  std::atomic<bool> icons_held{false};
  std::chrono::milliseconds icon_delay{0};
  int scans_started = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
};

class AppListTest : public testing::Test {
 protected:
  std::unique_ptr<AppList> make(AppListOptions extra = {}) {
    extra.lister = lister_;
    extra.cache_file = cache_file();
    extra.now = [] { return kNow; };
    return std::make_unique<AppList>(std::move(extra));
  }
  std::filesystem::path cache_file() const {
    return dir_.path() / "cache" / "com.tavrel" / "app_cache.json";
  }
  void write_cache(const DiskCache& cache) const {
    std::filesystem::create_directories(cache_file().parent_path());
    std::ofstream(cache_file()) << write_disk_cache(cache);
  }
  std::string icon_file(const std::string& name) const {
    const auto path = dir_.path() / name;
    std::ofstream(path) << "x";
    return path.string();
  }

  tvl_testing::TempDir dir_;
  std::shared_ptr<ScriptedLister> lister_ = std::make_shared<ScriptedLister>();
  tvl_testing::LogCapture log_;
};

TEST_F(AppListTest, FirstStartScansInTheBackgroundAndWritesTheFile) {
  lister_->apps = {
      {"Editor", "/usr/share/applications/editor.desktop", std::nullopt, "/usr/bin/editor"}};
  auto list = make();
  lister_->hold();
  list->init_cache();
  ASSERT_TRUE(lister_->wait_started(1));
  EXPECT_EQ(list->get_app_list(), std::vector<AppEntry>{}) << "the list waited for the scan";
  lister_->release();
  ASSERT_TRUE(list->wait_idle(10s));
  const std::vector<AppEntry> expected{
      {"Editor", "/usr/share/applications/editor.desktop", std::nullopt, "/usr/bin/editor"}};
  EXPECT_EQ(list->get_app_list(), expected);
  std::ifstream in(cache_file());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(read_disk_cache(text), (DiskCache{expected, kNow}));
  EXPECT_TRUE(log_.contains("[ApplicationsPlugin] No disk cache; fetching app list in background"));
}

TEST_F(AppListTest, TheFileShowsAtOnceAndOnlyAStaleOneIsScannedAgain) {
  const std::vector<AppEntry> listed{{"Old", "/old.desktop", std::nullopt, std::nullopt}};
  lister_->apps = {{"New", "/new.desktop", std::nullopt, std::nullopt}};
  const struct {
    std::uint64_t age;
    bool scanned;
  } rows[] = {{86400, false}, {86401, true}, {0, false}};
  for (const auto& row : rows) {
    write_cache({listed, kNow - row.age});
    auto list = make();
    // A stale file's scan is held until the file was seen: on a busy
    // machine as on an idle one, the list shows the file before it.
    lister_->hold();
    list->init_cache();
    EXPECT_EQ(list->get_app_list(), listed) << row.age;
    lister_->release();
    ASSERT_TRUE(list->wait_idle(10s));
    EXPECT_EQ(list->passes(), row.scanned ? 1u : 0u) << row.age;
  }
  // A file from the future is fresh; an invalid one is no file.
  write_cache({listed, kNow + 1000});
  auto future = make();
  future->init_cache();
  ASSERT_TRUE(future->wait_idle(10s));
  EXPECT_EQ(future->passes(), 0u);
  std::ofstream(cache_file()) << R"({"apps":[],"cached_at":1.5})";
  log_.clear();
  auto invalid = make();
  EXPECT_EQ(invalid->get_app_list(), std::vector<AppEntry>{});
  ASSERT_TRUE(invalid->wait_idle(10s));
  EXPECT_EQ(invalid->passes(), 1u);
  EXPECT_EQ(invalid->get_app_list()[0].name, "New");
}

TEST_F(AppListTest, DuplicatesLeaveTheFileListWithOneLine) {
  write_cache({{{"Foo", "/Applications/Foo.app", {}, {}},
                {"Bar", "/Applications/Bar.app", {}, {}},
                {"Foo", "/applications/foo.app/", {}, {}}},
               kNow});
  auto list = make();
  list->init_cache();
  EXPECT_EQ(list->get_app_list().size(), 2u);
  EXPECT_EQ(log_.count("[ApplicationsPlugin] Deduped app list by real path: 3 -> 2 entries"), 1u);
  EXPECT_TRUE(log_.contains("[ApplicationsPlugin] Loaded 2 apps from disk cache"));
}

TEST_F(AppListTest, RequestsDuringABlockedPassGiveExactlyOneMorePass) {
  auto list = make();
  lister_->hold();
  list->schedule_background_refresh();
  ASSERT_TRUE(lister_->wait_started(1));
  for (int i = 0; i < 3; ++i) list->schedule_background_refresh();
  EXPECT_TRUE(list->refresh_in_flight());
  lister_->release();
  ASSERT_TRUE(list->wait_idle(10s));
  EXPECT_EQ(list->passes(), 2u);
  EXPECT_EQ(log_.count("[ApplicationsPlugin] Running coalesced background refresh"), 1u);
  EXPECT_EQ(log_.count("[ApplicationsPlugin] Background refresh already in flight; coalesced"), 3u);
}

TEST_F(AppListTest, AFailedOrDyingScanKeepsTheListAndLetsTheNextOneRun) {
  const std::vector<AppEntry> listed{{"Old", "/old.desktop", std::nullopt, std::nullopt}};
  write_cache({listed, kNow - 90000});
  auto list = make();
  lister_->fail_with = "the data folders are gone";
  list->init_cache();
  ASSERT_TRUE(list->wait_idle(10s));
  EXPECT_TRUE(
      log_.contains("[ApplicationsPlugin] Failed to refresh apps: the data folders are gone"));
  EXPECT_EQ(list->get_app_list(), listed);
  EXPECT_EQ(read_disk_cache(write_disk_cache({listed, kNow - 90000})), read_disk_cache([&] {
              std::ifstream in(cache_file());
              return std::string((std::istreambuf_iterator<char>(in)), {});
            }()));
  // A scan that throws what no one catches still frees the worker.
  lister_->fail_with.reset();
  lister_->throw_next_int = true;
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s)) << "the in-flight flag stayed set";
  lister_->apps = {{"New", "/new.desktop", std::nullopt, std::nullopt}};
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s));
  EXPECT_EQ(list->passes(), 3u);
  EXPECT_EQ(list->get_app_list()[0].name, "New");
}

TEST_F(AppListTest, IconsComeFromTheListOrTheDiskAndTheLeastRecentlyUsedGoesFirst) {
  for (int i = 0; i < 66; ++i) {
    const std::string name = "app" + std::to_string(i);
    lister_->apps.push_back(
        {name, "/apps/" + name + ".desktop", icon_file(name + ".png"), std::nullopt});
  }
  auto list = make();
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s));

  const auto icon = list->get_app_icon("/apps/app0.desktop");
  ASSERT_TRUE(icon && icon->image_data);
  ASSERT_TRUE(icon->image_data->starts_with("data:image/png;base64,"));
  const auto png = orvane_utils::decode_base64_strict(icon->image_data->substr(22));
  ASSERT_TRUE(png.has_value());
  const auto image = pasteboard::decode_png(*png);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  // Case, a trailing slash and backslashes name the same application.
  const int reads = lister_->icon_reads.load();
  EXPECT_EQ(list->get_app_icon("/APPS/app0.desktop/"), icon);
  EXPECT_EQ(list->get_app_icon("\\apps\\app0.desktop"), icon);
  EXPECT_EQ(lister_->icon_reads.load(), reads);

  for (int i = 1; i < 64; ++i)
    ASSERT_TRUE(list->get_app_icon("/apps/app" + std::to_string(i) + ".desktop"));
  ASSERT_TRUE(list->get_app_icon("/apps/app0.desktop"));   // used again: app1 is now the oldest
  ASSERT_TRUE(list->get_app_icon("/apps/app64.desktop"));  // the 65th
  const int before = lister_->icon_reads.load();
  ASSERT_TRUE(list->get_app_icon("/apps/app0.desktop"));
  ASSERT_TRUE(list->get_app_icon("/apps/app2.desktop"));
  EXPECT_EQ(lister_->icon_reads.load(), before) << "a recently used icon was given up";
  ASSERT_TRUE(list->get_app_icon("/apps/app1.desktop"));
  EXPECT_GT(lister_->icon_reads.load(), before) << "the least recently used icon was kept";

  // Not listed, but a bundle on disk: its record is built from the path.
  const std::string bundle = (dir_.path() / "Other.app").string();
  std::filesystem::create_directories(bundle);
  lister_->on_disk = {{"Other", bundle, icon_file("other.png"), std::nullopt}};
  EXPECT_TRUE(list->get_app_icon(bundle).has_value());
  // Neither listed nor on disk, with a list: null at once.
  EXPECT_EQ(list->get_app_icon("/nowhere.desktop"), std::nullopt);
}

TEST_F(AppListTest, ASlowIconAnswersNullInTimeAndIsCachedLater) {
  lister_->apps = {{"Slow", "/apps/slow.desktop", icon_file("slow.png"), std::nullopt}};
  auto list = make({.icon_timeout = 100ms});
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s));
  lister_->icon_delay = 400ms;
  EXPECT_EQ(list->get_app_icon("/apps/slow.desktop"), std::nullopt);
  EXPECT_TRUE(
      log_.contains("[ApplicationsPlugin] get_app_icon timed out for path: /apps/slow.desktop"));
  std::this_thread::sleep_for(600ms);
  lister_->icon_delay = 0ms;
  const int reads = lister_->icon_reads.load();
  EXPECT_TRUE(list->get_app_icon("/apps/slow.desktop").has_value());
  EXPECT_EQ(lister_->icon_reads.load(), reads) << "the late icon did not reach the cache";
}

TEST_F(AppListTest, IconRequestsBeyondTheQueueAreAnsweredAtOnce) {
  for (const char* name : {"one", "two"}) {
    lister_->apps.push_back({name, std::string("/apps/") + name + ".desktop",
                             icon_file(std::string(name) + ".png"), std::nullopt});
  }
  auto list = make({.icon_workers = 1, .icon_queue = 1});
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s));
  lister_->icons_held = true;
  std::optional<AppIcon> first;
  std::optional<AppIcon> second;
  std::optional<AppIcon> third;
  std::atomic<int> answered{0};
  std::thread working([&] { first = list->get_app_icon("/apps/one.desktop"); });
  ASSERT_TRUE(tvl_testing::eventually([&] { return lister_->icon_reads.load() == 1; }));
  // The worker is held: of two more, one waits in the queue and the other
  // is not kept waiting.
  std::thread waiting([&] {
    second = list->get_app_icon("/apps/two.desktop");
    ++answered;
  });
  std::thread refused([&] {
    third = list->get_app_icon("/apps/two.desktop/");
    ++answered;
  });
  EXPECT_TRUE(tvl_testing::eventually([&] { return answered.load() == 1; }));
  EXPECT_TRUE(lister_->icons_held.load());
  lister_->icons_held = false;
  working.join();
  waiting.join();
  refused.join();
  EXPECT_TRUE(first.has_value());
  EXPECT_EQ(int{second.has_value()} + int{third.has_value()}, 1);
  EXPECT_FALSE(log_.contains("timed out"));
}

TEST_F(AppListTest, OnlyAListedApplicationLaunches) {
  const std::string listed = icon_file("editor.desktop");
  const std::string other = icon_file("other.desktop");
  lister_->apps = {{"Editor", listed, std::nullopt, std::nullopt}};
  auto list = make();
  list->schedule_background_refresh();
  ASSERT_TRUE(list->wait_idle(10s));
  const struct {
    std::string path;
    std::string error;
  } rows[] = {
      {" \t\u3000", "path is empty"},
      {"  /nowhere/x.desktop ", "path does not exist: /nowhere/x.desktop"},
      {other, "Not a listed application: " + other},
      {"/bin/sh", "Not a listed application: /bin/sh"},
  };
  for (const auto& row : rows) {
    const auto launched = list->launch_app(row.path);
    ASSERT_FALSE(launched.has_value()) << row.path;
    EXPECT_EQ(launched.error(), row.error);
  }
  EXPECT_TRUE(lister_->launched.empty());
  EXPECT_TRUE(list->launch_app("  " + listed + "\n").has_value());
  EXPECT_EQ(lister_->launched, std::vector<std::string>{listed});
  EXPECT_TRUE(log_.contains("[ApplicationsPlugin] launch_app: " + listed));
  lister_->launch_error = "Failed to execute child process (No such file or directory)";
  EXPECT_EQ(list->launch_app(listed).error(),
            "Failed to launch app: Failed to execute child process (No such file or directory)");
}

}  // namespace
}  // namespace tavrel_lib::apps
