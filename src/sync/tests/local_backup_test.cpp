// The local back-up on a real store in a temporary folder: the file it
// writes, the series it prunes, a full disk, and the loop on the real
// runtime with its start, restart and end.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::sync::local_backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvl_testing::eventually;

template <class T, class E>
T ok(std::expected<T, E> result) {
  if constexpr (std::is_same_v<E, std::string>) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
  if (!result) return T{};
  return std::move(*result);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  return names;
}

// 2026-03-04 05:06:07 UTC.
constexpr std::int64_t kNow = 1'772'600'767;

class LocalBackupTest : public testing::Test {
 protected:
  void SetUp() override {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((home_ / "db").string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
    root_ = ok(db_->create_root_group());
  }

  // A small library (one group, one snippet) and a clipboard history with
  // one favourite among two.
  void fill() {
    const auto group = ok(db_->create_group("Work", root_)).key;
    ok(db_->create_snippet(group, R"({"description":"Greeting","files":[{"filename":"hi.txt","content":"hello",)"
                                  R"("env":"plain","abbr":"hi"}],"public":false})"));
    auto plain = tvl_models::ClipboardItem::make("c1", tvl_models::ClipboardItemType::kText, "one");
    auto favourite = tvl_models::ClipboardItem::make("c2", tvl_models::ClipboardItemType::kText, "two");
    favourite.favorite = true;
    favourite.create_time += 1s;
    ASSERT_TRUE(db_->insert_clipboard_item(plain).has_value());
    ASSERT_TRUE(db_->insert_clipboard_item(favourite).has_value());
  }

  void settings(const std::function<void(tvl_models::Config&)>& change) {
    ASSERT_TRUE(db_->update_config(change).has_value());
  }

  Clock fixed_clock() {
    return [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); };
  }

  // The one back-up a folder keeps, written before one that fails.
  struct Kept {
    fs::path path;
    std::string text;
  };
  Kept keep_one_backup(const fs::path& dir) {
    settings([](tvl_models::Config& c) { c.local_backup_max_count = 1; });
    const auto older = ok(perform_backup(*db_, dir.string(), fixed_clock()));
    EXPECT_TRUE(older.path);
    const fs::path path = older.path.value_or("");
    return {path, read(path)};
  }

  // `dir` holds that back-up alone, as it was: nothing half-written beside
  // it, and it was not pruned.
  static void expect_only(const fs::path& dir, const Kept& kept, const std::string& label) {
    EXPECT_EQ(names_in(dir), std::set<std::string>{kept.path.filename().string()}) << label;
    EXPECT_EQ(read(kept.path), kept.text) << label;
  }

  tvl_testing::TempDir home_;
  std::shared_ptr<tvl_db::Database> db_;
  std::string root_;
  std::atomic<std::int64_t> now_{kNow};
};

TEST(LocalBackupFiles, NamesIntervalsAndCounts) {
  EXPECT_EQ(backup_file_name(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)) + 999ms),
            "tavrel-backup-20260304-050607.json");
  struct Case {
    std::string_view name;
    bool of_series;
  };
  for (const auto& [name, of_series] : std::initializer_list<Case>{
           {"tavrel-backup-20260304-050607.json", true},
           {"tavrel-backup-manual.json", false},
           {"tavrel-backup-20260304-0506071.json", false},
           {"tavrel-backup-20260304_050607.json", false},
           {"tavrel-backup-2026030a-050607.json", false},
           {"tavrel-backup-20260304-050607.json.tmp", false},
           {"my-tavrel-backup-20260304-050607.json", false},
       }) {
    EXPECT_EQ(is_backup_file_name(name), of_series) << name;
  }
  for (const auto& [set, used] : std::initializer_list<std::pair<int, int>>{
           {0, 300}, {60, 300}, {300, 300}, {-5, 300}, {301, 301}, {1800, 1800}}) {
    EXPECT_EQ(effective_interval(set), used) << set;
  }
  for (const auto& [set, kept] : std::initializer_list<std::pair<int, int>>{
           {0, 1}, {-3, 1}, {1, 1}, {100, 100}, {500, 500}, {1000, 500}}) {
    EXPECT_EQ(kept_count(set), kept) << set;
  }
  EXPECT_EQ(to_json({.success = true, .message = "Local backup completed", .path = "/b/x.json", .timestamp = 7}),
            R"({"success":true,"message":"Local backup completed","path":"/b/x.json","timestamp":7})");
  EXPECT_EQ(to_json({}), R"({"success":false,"message":"","path":null,"timestamp":0})");
}

TEST_F(LocalBackupTest, WritesOneOwnerOnlySortedPrettyFileNamedByOneClockReading) {
  fill();
  settings([](tvl_models::Config& c) { c.webdav_password = "secret-password"; });
  const auto dir = home_ / "not" / "yet" / "there";
  const auto result = ok(perform_backup(*db_, "  " + dir.string() + "\t", fixed_clock()));

  const auto file = dir / "tavrel-backup-20260304-050607.json";
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Local backup completed");
  EXPECT_EQ(result.path, file.string());
  EXPECT_EQ(result.timestamp, kNow);
  EXPECT_EQ(names_in(dir), std::set<std::string>{file.filename().string()});
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string text = read(file);
  // nlohmann's object keeps its keys sorted: printed again it is the file
  // byte for byte when the file is sorted at every level, indented by two
  // and without a final line feed.
  const auto doc = json::parse(text);
  EXPECT_EQ(doc.dump(2), text);
  EXPECT_EQ(text.find("secret-password"), std::string::npos) << "credentials in a back-up file";
  EXPECT_FALSE(doc.contains("clipboardConfig"));
  EXPECT_EQ(doc["clipboardItems"].size(), 2u);
  EXPECT_EQ(doc["snippets"].size(), 1u);
}

TEST_F(LocalBackupTest, IncludeSwitchesAndFavouritesChooseTheMembers) {
  fill();
  struct Case {
    bool snippets, clipboard, favourites_only;
    std::vector<std::string> members;
    std::size_t clipboard_items;
  };
  const std::vector<std::string> library{"files", "groups", "root_group", "snippets"};
  const auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    std::ranges::sort(a);
    return a;
  };
  const std::vector<std::string> base{"account_type", "config", "timestamp", "version"};
  for (const auto& c : std::initializer_list<Case>{
           {true, true, false, with(with(base, library), {"clipboardItems"}), 2},
           {true, true, true, with(with(base, library), {"clipboardItems"}), 1},
           {false, true, false, with(base, {"clipboardItems"}), 2},
           {true, false, true, with(base, library), 0},
           {false, false, false, base, 0},
       }) {
    settings([&](tvl_models::Config& cfg) {
      cfg.local_backup_include_snippets = c.snippets;
      cfg.local_backup_include_clipboard = c.clipboard;
      cfg.local_backup_clipboard_favorites_only = c.favourites_only;
    });
    now_ += 1;
    const auto result = ok(perform_backup(*db_, (home_ / "b").string(), fixed_clock()));
    ASSERT_TRUE(result.path);
    const auto doc = json::parse(read(*result.path));
    std::vector<std::string> members;
    for (const auto& [key, value] : doc.items()) members.push_back(key);
    const std::string label = fmt::format("snippets {} clipboard {} favourites {}", c.snippets, c.clipboard,
                                          c.favourites_only);
    EXPECT_EQ(members, c.members) << label;
    if (c.clipboard) {
      ASSERT_EQ(doc["clipboardItems"].size(), c.clipboard_items) << label;
      if (c.favourites_only) {
        EXPECT_EQ(doc["clipboardItems"][0]["id"], "c2") << label;
      }
    }
  }
}

TEST_F(LocalBackupTest, PrunesTheOldestOfTheSeriesOnlyAndClampsTheCount) {
  const auto dir = home_ / "b";
  fs::create_directories(dir / "tavrel-backup-20000101-000000.json");  // a folder, not a back-up
  const auto base = fs::file_time_type::clock::now() - 100h;
  // Names that disagree with the times: the times decide.
  const std::vector<std::string> series{"tavrel-backup-20250105-000000.json", "tavrel-backup-20250101-000000.json",
                                        "tavrel-backup-20250104-000000.json", "tavrel-backup-20250102-000000.json",
                                        "tavrel-backup-20250103-000000.json"};
  const std::vector<std::string> others{"tavrel-backup-manual.json", "tavrel-backup-20250101.json",
                                        "notes-20250101-000000.json"};
  int hour = 0;
  for (const auto& name : others) {
    std::ofstream(dir / name) << "{}";
    fs::last_write_time(dir / name, base);  // older than every back-up
  }
  for (const auto& name : series) {
    std::ofstream(dir / name) << "{}";
    fs::last_write_time(dir / name, base + std::chrono::hours(++hour));
  }
  settings([](tvl_models::Config& c) { c.local_backup_max_count = 3; });
  const auto result = ok(perform_backup(*db_, dir.string(), fixed_clock()));

  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("tavrel-backup-20000101-000000.json");
  // The newest three: the two last touched, and the one just written.
  expected.insert({series[3], series[4], fs::path(*result.path).filename().string()});
  EXPECT_EQ(names_in(dir), expected);

  // 0 keeps the newest alone.
  settings([](tvl_models::Config& c) { c.local_backup_max_count = 0; });
  now_ += 1;
  const auto last = ok(perform_backup(*db_, dir.string(), fixed_clock()));
  expected.erase(series[3]);
  expected.erase(series[4]);
  expected.erase(fs::path(*result.path).filename().string());
  expected.insert(fs::path(*last.path).filename().string());
  EXPECT_EQ(names_in(dir), expected);
}

TEST_F(LocalBackupTest, AThousandKeepsFiveHundred) {
  const auto dir = home_ / "b";
  fs::create_directories(dir);
  const auto base = fs::file_time_type::clock::now() - 1000h;
  for (int i = 0; i < 505; ++i) {
    const auto name = fmt::format("tavrel-backup-2020{:04}-000000.json", i);
    std::ofstream(dir / name) << "{}";
    fs::last_write_time(dir / name, base + std::chrono::hours(i));
  }
  settings([](tvl_models::Config& c) { c.local_backup_max_count = 1000; });
  ok(perform_backup(*db_, dir.string(), fixed_clock()));
  EXPECT_EQ(names_in(dir).size(), 500u);
  EXPECT_FALSE(fs::exists(dir / "tavrel-backup-20200005-000000.json"));
  EXPECT_TRUE(fs::exists(dir / "tavrel-backup-20200006-000000.json"));
}

TEST_F(LocalBackupTest, AFullDiskIsAClearErrorAndLeavesTheOlderBackups) {
  fill();
  const auto dir = home_ / "b";
  const auto older = keep_one_backup(dir);

  // A file may grow to 64 bytes only: the back-up cannot be written whole.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit tiny = previous;
  tiny.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  now_ += 60;
  const auto failed = perform_backup(*db_, dir.string(), fixed_clock());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to write backup file: ")) << failed.error();
  EXPECT_NE(failed.error().find("File too large"), std::string::npos) << failed.error();
  expect_only(dir, older, "a file that may not grow");
}

// A folder on a file system that fills up: the back-up that does not fit
// is refused with the file's words, whether the disk has no room at all or
// takes part of it first, and the older back-up is all that is there.
TEST_F(LocalBackupTest, ABackUpTheDiskCannotHoldKeepsTheOlderOneWhole) {
  auto mounted = tvl_testing::SmallFileSystem::mount(std::size_t{1} << 20);
  if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
  const auto small = std::move(*mounted);
  fill();
  // A document of several of the writer's parts' worth of the free room.
  for (int i = 0; i < 40; ++i) {
    auto item = tvl_models::ClipboardItem::make("long" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                                std::string(1000, static_cast<char>('a' + i % 26)));
    item.create_time += std::chrono::seconds(2 + i);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
  const auto dir = small->path() / "b";
  const auto older = keep_one_backup(dir);
  ASSERT_GT(older.text.size(), std::size_t{64} << 10);

  for (const std::size_t free_bytes : {std::size_t{0}, std::size_t{16} << 10}) {
    small->fill(free_bytes);
    now_ += 60;
    const auto failed = perform_backup(*db_, dir.string(), fixed_clock());
    small->empty();
    ASSERT_FALSE(failed.has_value()) << free_bytes;
    EXPECT_TRUE(failed.error().starts_with("Failed to write backup file: ")) << failed.error();
    EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
    expect_only(dir, older, fmt::format("{} bytes free", free_bytes));
  }
}

// A library that cannot be read is the store's failure, not the disk's:
// told as such, and nothing is written or pruned.
TEST_F(LocalBackupTest, ALibraryThatCannotBeReadIsToldAsSuchAndWritesNothing) {
  fill();
  const auto dir = home_ / "b";
  const auto older = keep_one_backup(dir);

  ASSERT_TRUE(db_->put(root_, "not a group").has_value());
  now_ += 60;
  const auto failed = perform_backup(*db_, dir.string(), fixed_clock());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to backup database: ")) << failed.error();
  expect_only(dir, older, "an unreadable library");
}

TEST_F(LocalBackupTest, AFolderThatCannotBeMadeIsRefusedBeforeAnythingIsRead) {
  const auto blocker = home_ / "file";
  std::ofstream(blocker) << "x";
  const auto failed = perform_backup(*db_, (blocker / "sub").string(), fixed_clock());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to create backup directory: ")) << failed.error();
  EXPECT_EQ(perform_backup(*db_, " \t ", fixed_clock()).error(), "backup directory is empty");
}

// The loop and the commands on the real runtime, with ticks short enough
// for a test but the same counts of them.
class LocalBackupLoopTest : public LocalBackupTest {
 protected:
  void SetUp() override {
    LocalBackupTest::SetUp();
    app_.listen("local-backup-completed", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      completed_.push_back(json::parse(e.payload));
    });
    app_.listen("local-backup-error", [this](const shell::Event& e) {
      std::lock_guard lock(mutex_);
      errors_.push_back(json::parse(e.payload));
    });
  }
  void TearDown() override {
    if (backup_) backup_->stop();
  }

  void make(std::chrono::milliseconds tick) {
    // Each back-up a second later than the one before: distinct names.
    Clock clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_++)); };
    backup_ = std::make_shared<LocalBackup>(app_, db_, status_, Options{.clock = clock, .tick = tick});
  }

  void switch_on(const fs::path& dir, int interval = 1800) {
    settings([&](tvl_models::Config& c) {
      c.local_backup_enabled = true;
      c.local_backup_dir = dir.string();
      c.local_backup_interval_second = interval;
    });
  }

  std::vector<json> completed() {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  std::vector<json> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  tvl_testing::LogCapture logs_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<LocalBackupStatus> status_ = std::make_shared<LocalBackupStatus>();
  std::shared_ptr<LocalBackup> backup_;
  std::mutex mutex_;
  std::vector<json> completed_;
  std::vector<json> errors_;
};

TEST_F(LocalBackupLoopTest, BacksUpAfterItsPauseAnnouncesItAndHoldsTheIntervalFloor) {
  make(20ms);
  switch_on(home_ / "b", 0);
  backup_->start();
  EXPECT_TRUE(status_->running.load());
  EXPECT_TRUE(logs_.contains("[LocalBackup] Starting background local backup task (dir = " + (home_ / "b").string() +
                             ", interval = 0s)"));
  ASSERT_TRUE(eventually([&] { return !completed().empty(); }));
  const auto first = completed().front();
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["message"], "Local backup completed");
  EXPECT_TRUE(fs::exists(first["path"].get<std::string>()));
  EXPECT_TRUE(logs_.contains("[LocalBackup] Running backup (interval = 300s, dir = " + (home_ / "b").string() + ")"));
  EXPECT_TRUE(logs_.contains("[LocalBackup] Backup completed: Local backup completed (path = Some(\"" +
                             first["path"].get<std::string>() + "\"))"));
  // An interval of 0 is 300 ticks (6 s here): no second back-up in 1 s.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(completed().size(), 1u);

  // A folder that cannot be made is announced, and the loop goes on.
  std::ofstream(home_ / "file") << "x";
  switch_on(home_ / "file" / "sub", 0);
  backup_->restart();
  ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
  EXPECT_TRUE(errors().front().get<std::string>().starts_with("Failed to create backup directory: "));
  EXPECT_TRUE(status_->running.load());
}

TEST_F(LocalBackupLoopTest, StartsOnlyWhenSwitchedOnWithAFolder) {
  make(20ms);
  backup_->start();
  EXPECT_TRUE(logs_.contains("[LocalBackup] Disabled, not starting"));
  settings([](tvl_models::Config& c) {
    c.local_backup_enabled = true;
    c.local_backup_dir = "   ";
  });
  backup_->start();
  EXPECT_TRUE(logs_.contains("[LocalBackup] No backup directory configured, not starting"));
  EXPECT_FALSE(status_->running.load());

  switch_on(home_ / "b", 0);
  backup_->start();
  backup_->start();
  EXPECT_EQ(logs_.count("[LocalBackup] Already running, skipping start"), 1u);
  ASSERT_TRUE(eventually([&] { return completed().size() == 1; }));

  // Switched off while it waits: it ends at the top of its next pass.
  settings([](tvl_models::Config& c) { c.local_backup_enabled = false; });
  ASSERT_TRUE(eventually([&] { return !status_->running.load(); }, 30s));
  EXPECT_TRUE(logs_.contains("[LocalBackup] Disabled via config, stopping"));
  EXPECT_TRUE(logs_.contains("[LocalBackup] Background task stopped"));
}

TEST_F(LocalBackupLoopTest, RestartEndsTheOldLoopWithinTwoSecondsAndStartsOneNew) {
  // One-second ticks, as the program has them.
  make(1000ms);
  switch_on(home_ / "a");
  backup_->start();
  std::this_thread::sleep_for(200ms);
  switch_on(home_ / "b");
  const auto begun = std::chrono::steady_clock::now();
  backup_->restart();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2100ms);
  EXPECT_EQ(logs_.count("[LocalBackup] Starting background local backup task"), 2u);
  EXPECT_EQ(logs_.count("[LocalBackup] Already running, skipping start"), 0u) << "the old loop lives on";
  EXPECT_EQ(logs_.count("[LocalBackup] Received stop signal during wait, exiting"), 1u);
  EXPECT_TRUE(status_->running.load());
  EXPECT_FALSE(status_->stop_requested.load());

  // One loop: one back-up, into the folder set before the restart.
  ASSERT_TRUE(eventually([&] { return completed().size() == 1; }, 30s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(completed().size(), 1u);
  EXPECT_EQ(fs::path(completed().front()["path"].get<std::string>()).parent_path(), home_ / "b");
  EXPECT_FALSE(fs::exists(home_ / "a"));
}

TEST_F(LocalBackupLoopTest, BacksUpOnDemandWhateverTheSwitchWithoutAnEvent) {
  make(20ms);
  EXPECT_EQ(backup_->run_now().error(), "Local backup directory is not configured");
  settings([](tvl_models::Config& c) { c.local_backup_dir = " \u3000 "; });
  EXPECT_EQ(backup_->run_now().error(), "Local backup directory is empty");
  settings([&](tvl_models::Config& c) { c.local_backup_dir = "  " + (home_ / "b").string() + " "; });
  const auto result = ok(backup_->run_now());
  EXPECT_EQ(fs::path(*result.path).parent_path(), home_ / "b");
  EXPECT_FALSE(status_->running.load());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(completed().empty());
}

TEST_F(LocalBackupLoopTest, OnDemandAndPeriodicBackUpsNeverOverlap) {
  fill();
  // Every back-up reads the clock once; two at once would read it
  // together, and a clock that notices an overlap says so.
  struct Watch {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
  };
  const auto watch = std::make_shared<Watch>();
  Clock clock = [this, watch] {
    if (watch->inside.fetch_add(1) > 0) watch->overlapped = true;
    std::this_thread::sleep_for(30ms);
    watch->inside.fetch_sub(1);
    return std::chrono::system_clock::time_point(std::chrono::seconds(now_++));
  };
  backup_ = std::make_shared<LocalBackup>(app_, db_, status_, Options{.clock = clock, .tick = 1ms});
  switch_on(home_ / "b", 0);
  settings([](tvl_models::Config& c) { c.local_backup_max_count = 500; });
  backup_->start();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 5; ++j) (void)backup_->run_now();
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_TRUE(eventually([&] { return !completed().empty(); }));
  EXPECT_FALSE(watch->overlapped.load());
}

TEST_F(LocalBackupLoopTest, TheServiceRegistersTheBackUpAndStopsItsLoop) {
  switch_on(home_ / "b");
  app_.manage(status_);
  auto service = make_local_backup_service({.tick = 20ms});
  // The store's views are start-up's to make: without them the service
  // says so and runs nothing.
  const auto without = service->start({.app = app_, .db = db_});
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), "no view of the store was made at start-up");
  EXPECT_FALSE(app_.state<LocalBackup>().has_value());
  EXPECT_FALSE(status_->running.load());
  tavrel_lib::service::manage_store(app_, db_);
  ASSERT_TRUE(service->start({.app = app_, .db = db_}).has_value());
  const auto registered = app_.state<LocalBackup>();
  ASSERT_TRUE(registered.has_value());
  EXPECT_TRUE(status_->running.load());
  ASSERT_TRUE(eventually([&] { return completed().size() == 1; }));
  service->stop();
  EXPECT_FALSE(status_->running.load());
  EXPECT_TRUE(logs_.contains("[LocalBackup] Received stop signal during wait, exiting"));
}

}  // namespace
}  // namespace tavrel_lib::sync::local_backup
