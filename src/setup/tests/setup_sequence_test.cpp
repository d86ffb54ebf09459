// The start-up sequence against a real store on a temporary folder and the
// headless shell: the order of its steps and their log lines, where the
// services start among them, the start-up switches, readiness, a store that
// cannot be opened, and the deep links of a later start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "pixgrab/headless_screens.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "desktop/headless_desktop.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/window_query.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/setup/platform.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/stats/stats_service.h"
#include "tavrel_lib/temp_cleanup/temp_cleanup.h"
#include "tvl_db/database.h"
#include "tvl_testing/files.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/record_key.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::setup {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// A service that only notes its start and stop.
class NotingService final : public service::Service {
 public:
  NotingService(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> start(const service::Context& context) override {
    calls_.push_back("start " + name_ + (context.db ? "" : " without a store"));
    return {};
  }
  void stop() override { calls_.push_back("stop " + name_); }

 private:
  const std::string name_;
  std::vector<std::string>& calls_;
};

// The log lines of the start-up code itself, without time stamps.
class LogCapture {
 public:
  LogCapture() {
    orvane_utils::log::LogPluginOptions options;
    options.stdout_output = false;
    options.line_listener = [this](std::string_view line, orvane_utils::log::Level) {
      static const std::set<std::string, std::less<>> kTargets = {
          "tavrel_lib", "tavrel_lib::setup", "tavrel_lib::paths"};
      // "[date time][LEVEL][target] message"
      const auto level_start = line.find("][") + 1;
      const auto target_start = line.find("][", level_start) + 2;
      const auto target_end = line.find(']', target_start);
      if (!kTargets.contains(line.substr(target_start, target_end - target_start))) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line.substr(level_start));
    };
    EXPECT_FALSE(orvane_utils::log::install(std::move(options)).has_value());
  }
  ~LogCapture() { orvane_utils::log::shutdown(); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SetupTest : public testing::Test {
 protected:
  SetupTest() {
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    hooks_ = StartupHooks::defaults();
    hooks_.accessibility_trusted = [this](shell::App&) { return trusted_; };
    hooks_.attach_expansion_engine = [](shell::App&, commands::DbState) {};
    hooks_.start_keyboard_listener = [this](shell::App&) { calls_.push_back("listener"); };
    hooks_.preheat_search_window = [this](shell::App&) { calls_.push_back("preheat search"); };
    hooks_.autostart_is_enabled = [this]() -> std::expected<bool, std::string> { return login_item_; };
    hooks_.set_autostart = [this](bool on) { calls_.push_back(on ? "autostart on" : "autostart off"); };
    hooks_.track_app_started = [this](shell::App&) -> std::expected<void, std::string> {
      calls_.push_back("track app_started");
      return {};
    };
    // The program's own services whose start the sequence logs, between two
    // that note where they start.
    services_.add(std::make_shared<NotingService>("first", calls_));
    services_.add(stats::make_stats_service());
    services_.add(temp_cleanup::make_periodic_cleanup_service());
    services_.add(std::make_shared<NotingService>("last", calls_));
    app_.listen("setup:ready", [this](const shell::Event& e) { events_.push_back(e.name); });
    app_.listen("setup:need_permission", [this](const shell::Event& e) { events_.push_back(e.name); });
    app_.listen("backend-ready", [this](const shell::Event& e) { events_.push_back(e.name); });
  }
  ~SetupTest() override { services_.stop(); }

  std::string data() const { return (dir_ / "data").string(); }

  // Stores settings before start-up, as an earlier run would have.
  void store_config(const std::function<void(tvl_models::Config&)>& change) {
    std::filesystem::create_directories(dir_ / "data/com.tavrel/db");
    auto db = tvl_db::Database::open((dir_ / "data/com.tavrel/db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->update_config(change));
  }

  tvl_testing::TempDir dir_;
  LogCapture log_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  StartupHooks hooks_;
  service::Services services_;
  SetupOptions options_{.maintenance_inline = true};
  bool trusted_ = true;
  bool login_item_ = false;
  std::vector<std::string> calls_;
  std::vector<std::string> events_;
};

TEST_F(SetupTest, FreshStartRunsTheStepsInOrderAndBecomesReady) {
  commands::Dispatcher dispatcher(app_);
  commands::bind_app_commands(dispatcher);
  auto status = [&] { return dispatcher.invoke_and_wait({.command = "get_setup_status", .payload = "{}"}); };
  commands::backend_ready() = false;
  EXPECT_EQ(status(), R"({"backendReady":false})");

  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));

  const std::string db = data() + "/com.tavrel/db";
  const std::vector<std::string> expected = {
                  "[INFO][tavrel_lib] [Setup] Starting application setup...",
                  "[INFO][tavrel_lib::paths] [Paths] Database path: \"" + db + "\"",
                  "[INFO][tavrel_lib::setup] [Setup] ===== Path Diagnostics =====",
                  "[INFO][tavrel_lib::setup] [Setup] OS: linux",
                  "[INFO][tavrel_lib::setup] [Setup] System data_dir: Some(\"" + data() + "\")",
                  "[INFO][tavrel_lib::setup] [Setup] System local_data_dir: Some(\"" + data() + "\")",
                  "[INFO][tavrel_lib::setup] [Setup] App data dir: Some(\"" + data() + "/com.tavrel\")",
                  "[INFO][tavrel_lib::setup] [Setup] Database path: " + db,
                  "[INFO][tavrel_lib::setup] [Setup] ==============================",
                  "[INFO][tavrel_lib::paths] [Paths] Database path: \"" + db + "\"",
                  "[INFO][tavrel_lib::setup] [Setup] Database directory exists: " + db,
                  "[INFO][tavrel_lib::setup] [Setup] Database initialized successfully",
                  "[INFO][tavrel_lib::setup] [Setup] Config loaded successfully",
                  "[INFO][tavrel_lib::setup] [Setup] Using account type: local",
                  "[INFO][tavrel_lib::setup] [Setup] Root group ready: group_root_id_local",
                  "[INFO][tavrel_lib] [Setup] Database initialized, registering State...",
                  "[INFO][tavrel_lib] [Setup] DbState registered successfully",
                  "[INFO][tavrel_lib::setup] [Setup] Initializing triggers (sync)...",
                  "[INFO][tavrel_lib::setup] [Setup] Triggers initialized successfully",
                  "[INFO][tavrel_lib::setup] [Setup] Initializing keyboard...",
                  "[INFO][tavrel_lib::setup] [Setup] Accessibility permission: true",
                  "[INFO][tavrel_lib::setup] [Setup] Starting keyboard listener...",
                  "[INFO][tavrel_lib::setup] [Setup] Creating system tray...",
                  "[INFO][tavrel_lib::setup] [Setup] Initializing global hotkeys...",
                  "[INFO][tavrel_lib] [Setup] First start: the login item waits for the first-run guide",
                  "[INFO][tavrel_lib::setup] [Setup] Initializing stats manager...",
                  "[INFO][tavrel_lib::setup] [Setup] Cleaning up old temporary files...",
                  "[INFO][tavrel_lib::setup] [Setup] Migrating clipboard hashes if needed...",
                  "[INFO][tavrel_lib::setup] [Setup] Cleaning up expired clipboard history...",
                  "[INFO][tavrel_lib::setup] [Setup] Building clipboard search index...",
                  "[INFO][tavrel_lib::setup] [Setup] Built clipboard index with 0 items",
                  "[INFO][tavrel_lib] Tavrel Pro initialized successfully",
                  "[INFO][tavrel_lib::setup] [Setup] Backend ready flag set to true",
              };
  EXPECT_THAT(log_.lines(), ElementsAreArray(expected));
  // The store's folder is private to the user.
  EXPECT_EQ(std::filesystem::status(db).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The first start leaves the login item to the first-run guide's answer.
  EXPECT_THAT(calls_, ElementsAre("listener", "start first", "start last", "preheat search", "track app_started"));
  EXPECT_THAT(events_, ElementsAre("setup:ready", "backend-ready"));
  EXPECT_EQ(status(), R"({"backendReady":true})");
  // The commands find the store and the first settings carry the machine id.
  auto db_state = app_.state<tvl_db::Database>();
  ASSERT_TRUE(db_state);
  auto config = (*db_state)->get_config();
  ASSERT_TRUE(config);
  EXPECT_THAT(config->machine_id, testing::MatchesRegex("[0-9a-f]{64}"));
}

// After the first start the login item follows the stored choice, which
// the first-run guide's answer (or its default left alone) made.
TEST_F(SetupTest, ALaterStartMakesTheLoginItemFollowTheSettings) {
  store_config([](tvl_models::Config& c) { c.autostart = true; });
  login_item_ = false;
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  EXPECT_THAT(calls_, testing::Contains("autostart on"));
}

TEST_F(SetupTest, StartupSwitchesAndSettingsSteerTheOptionalSteps) {
  store_config([](tvl_models::Config& c) {
    c.startup_config = {.preheat_capture_window = true, .preheat_search_window = false,
                        .enable_clipboard_index = false, .enable_stats = false,
                        .enable_periodic_cleanup = false};
    c.analytics_enabled = false;
    c.autostart = true;
  });
  login_item_ = true;  // already as the settings want: left alone
  trusted_ = false;
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));

  EXPECT_THAT(calls_, ElementsAre("start first", "start last"));
  EXPECT_THAT(events_, ElementsAre("setup:need_permission", "backend-ready"));
  const auto lines = log_.lines();
  for (const char* expected : {
           "[INFO][tavrel_lib::setup] [Setup] No accessibility permission, notifying frontend...",
           "[INFO][tavrel_lib::setup] [Setup] Stats manager skipped by startup config",
           "[INFO][tavrel_lib::setup] [Setup] Periodic cleanup skipped by startup config",
           "[INFO][tavrel_lib::setup] [Setup] Clipboard index build skipped by startup config",
           "[INFO][tavrel_lib] [Setup] Search window preheating skipped by startup config",
           "[INFO][tavrel_lib] [Setup] Analytics disabled by user, skipping app_started"}) {
    EXPECT_THAT(lines, testing::Contains(expected));
  }
}

// The monitors are listed ahead of the first capture only when the
// start-up switch for the capture window is on.
class PreheatTest : public SetupTest, public testing::WithParamInterface<bool> {};

TEST_P(PreheatTest, TheMonitorsArePreheatedOnlyWhenTheSwitchIsOn) {
  const bool on = GetParam();
  store_config([on](tvl_models::Config& c) { c.startup_config.preheat_capture_window = on; });
  auto screens = std::make_shared<pixgrab::HeadlessScreens>();
  auto permission =
      std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  int background = 0;
  app_.manage(std::make_shared<capture::scap_wrapper::MonitorRegistry>(
      screens, permission,
      capture::scap_wrapper::MonitorRegistry::Options{.background = [&](std::function<void()>) { ++background; }}));
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  EXPECT_EQ(background, on ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, PreheatTest, testing::Bool());

// Without a display the program reads its headless screens, which list
// their monitor: captures are allowed, and the registry lists it.
TEST(InstallScreens, WithoutADisplayTheProgramsScreensAreHeadlessAndAllowCapture) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  install_screens(app, Platform::Headless);
  const auto permission = app.state<capture::scap_wrapper::ScreenCapturePermission>();
  ASSERT_TRUE(permission);
  EXPECT_TRUE((*permission)->check());
  const auto registry = app.state<capture::scap_wrapper::MonitorRegistry>();
  ASSERT_TRUE(registry);
  const auto primary = (*registry)->get_primary_monitor();
  ASSERT_TRUE(primary.has_value()) << primary.error();
  EXPECT_EQ(primary->width, 1920u);
  EXPECT_FALSE(app.state<capture::WindowListCache>()) << "no window list without the engine's desktop";
}

// With the engine's ports in place, as the program starts, the window list
// the pickers ask for reads the engine's desktop.
TEST(InstallScreens, TheWindowListReadsTheEnginesDesktop) {
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  auto workspace = std::make_shared<desktop::HeadlessWorkspace>();
  desktop::WindowFrame notes;
  notes.id = 5;
  notes.title = "notes";
  notes.app_name = "Editor";
  notes.width = 300;
  notes.height = 200;
  workspace->set_windows({notes});
  auto ports = std::make_shared<keyboard::EnginePlatform>();
  ports->workspace = workspace;
  app.manage(ports);
  install_screens(app, Platform::Headless);
  const auto windows = app.state<capture::WindowListCache>();
  ASSERT_TRUE(windows);
  const auto listed = (*windows)->get_windows_cached();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().title(), "notes");
}

// A library from an earlier run, written as one batch: `snippets` snippets
// of one file each, abbreviations "k0", "k1", …, each file with the stored
// hot key `hotkey` when one is given.
void store_library(const std::filesystem::path& db_dir, int snippets, const std::string& hotkey = "") {
  std::filesystem::create_directories(db_dir);
  auto db = tvl_db::Database::open(db_dir.string());
  ASSERT_TRUE(db);
  auto root = (*db)->get_group((*db)->create_root_group().value()).value().value();
  std::vector<tvl_db::KeyWrite> writes;
  for (int i = 0; i < snippets; ++i) {
    tvl_models::Snippet snippet;
    snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
    snippet.super_key = root.key;
    tvl_models::File file;
    file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
    file.super_key = snippet.key;
    file.content = "text " + std::to_string(i);
    file.abbr = "k" + std::to_string(i);
    if (!hotkey.empty()) file.hotkey = hotkey;
    snippet.files.push_back(file.key);
    root.children.push_back(snippet.key);
    writes.push_back({file.key, file.serialize()});
    writes.push_back({snippet.key, snippet.serialize()});
  }
  writes.push_back({root.key, root.serialize()});
  ASSERT_TRUE((*db)->apply(writes));
  ASSERT_TRUE((*db)->flush());
}

// The per-file hot keys follow the library however it changes: an import
// of a back-up whose file carries keys registers them, on the main loop,
// with no command asking for it.
// A browser that opens a link while the program is not running starts it
// with the link: start-up hands it on as a link to the running program.
TEST_F(SetupTest, TheLinksTheProgramStartedWithGoToTheDispatcherInOrder) {
  std::vector<std::string> dispatched;
  hooks_.dispatch_deep_link = [&](shell::App&, const std::string& url) {
    dispatched.push_back(url);
    return true;
  };
  app_.set_current_deep_links({"tavrel://import?d=abc", "tavrel://search?q=x"});
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  EXPECT_THAT(dispatched, ElementsAre("tavrel://import?d=abc", "tavrel://search?q=x"));
}

TEST_F(SetupTest, AnImportRegistersTheHotKeysItsFilesCarry) {
  store_library(dir_ / "source", 1, "alt+i");
  std::string document;
  {
    auto source = tvl_db::Database::open((dir_ / "source").string());
    ASSERT_TRUE(source);
    document = (*source)->backup().value();
  }
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  EXPECT_FALSE(app_.shortcuts().is_registered("Alt+I"));
  const auto db = app_.state<tvl_db::Database>().value();
  ASSERT_TRUE(db->import_backup(document, true));

  std::thread loop([this] { app_.run(); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app_.shortcuts().is_registered("Alt+I") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  app_.exit(0);
  loop.join();
  EXPECT_TRUE(app_.shortcuts().is_registered("Alt+I"));
}

// Two programs in one process, each over its own store (a test beside the
// program, two engines side by side): a rebuild of one store's trigger
// list refreshes the hot keys of its own program only, and once a program
// is torn down its store's rebuilds reach nobody.
TEST_F(SetupTest, EachProgramFollowsTheRebuildsOfItsOwnStoreOnly) {
  std::vector<const shell::App*> refreshed;
  hooks_.refresh_snippet_hotkeys = [&](shell::App& app, std::span<const tvl_db::TriggerEntry>) {
    refreshed.push_back(&app);
  };
  // What each program's main thread was handed so far.
  const auto drain = [](shell::App& app) {
    app.run_on_main_thread([&app] { app.exit(0); });
    app.run();
  };
  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  const auto first = app_.state<tvl_db::Database>().value();
  setenv("XDG_DATA_HOME", (dir_ / "other").c_str(), 1);
  auto other = std::make_unique<shell::App>(shell::create_backend(shell::BackendKind::Headless),
                                            tvl_runtime::global());
  // The services of the first program are its own; the second runs none.
  service::Services no_services;
  ASSERT_TRUE(setup_app(*other, hooks_, no_services, options_));
  const auto second = other->state<tvl_db::Database>().value();
  drain(app_);
  drain(*other);
  refreshed.clear();

  ASSERT_TRUE(first->reset_triggers());
  drain(app_);
  drain(*other);
  EXPECT_THAT(refreshed, ElementsAre(&app_));

  refreshed.clear();
  ASSERT_TRUE(second->reset_triggers());
  drain(app_);
  drain(*other);
  EXPECT_THAT(refreshed, ElementsAre(other.get()));

  refreshed.clear();
  other.reset();
  ASSERT_TRUE(second->reset_triggers());
  drain(app_);
  EXPECT_TRUE(refreshed.empty());
}

// Start-up is ready before the trigger list of a large library is built;
// a key arriving right then (on the listener's thread) must be judged
// against the whole library, never the empty list, and the per-snippet hot
// keys come from the whole list too.
TEST_F(SetupTest, AKeyRightAfterReadyMeetsTheWholeLibrary) {
  constexpr int kSnippets = 2000;
  store_library(dir_ / "data/com.tavrel/db", kSnippets);
  std::promise<std::size_t> hotkeys;
  hooks_.refresh_snippet_hotkeys = [&hotkeys](shell::App&, std::span<const tvl_db::TriggerEntry> list) {
    hotkeys.set_value(list.size());
  };
  ASSERT_TRUE(setup_app(app_, hooks_, services_, SetupOptions{}));
  const auto db = app_.state<tvl_db::Database>().value();

  std::size_t seen = 0;
  std::thread key_thread([&] { seen = db->get_triggers()->size(); });
  key_thread.join();
  EXPECT_EQ(seen, static_cast<std::size_t>(kSnippets));
  auto registered = hotkeys.get_future();
  ASSERT_EQ(registered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(registered.get(), static_cast<std::size_t>(kSnippets));
}

// The clipboard index is built after ready, on the maintenance thread; a
// search before it is there answers from the store, the same as after.
TEST_F(SetupTest, AClipboardSearchBeforeTheIndexAnswersInFull) {
  {
    std::filesystem::create_directories(dir_ / "data/com.tavrel/db");
    auto db = tvl_db::Database::open((dir_ / "data/com.tavrel/db").string());
    ASSERT_TRUE(db);
    for (const char* text : {"alpha beta", "beta gamma", "gamma delta"}) {
      ASSERT_TRUE((*db)->insert_clipboard_item(
          tvl_models::ClipboardItem::make(tvl_models::new_uuid(), tvl_models::ClipboardItemType::kText, text)));
    }
  }
  // The index waits for the test; shared, so that a test cut short still
  // lets the maintenance end.
  auto go_on = std::make_shared<std::promise<void>>();
  auto built = std::make_shared<std::promise<void>>();
  hooks_.rebuild_clipboard_index = [may_build = go_on->get_future().share(),
                                    built](commands::DbState db) -> std::expected<std::uint32_t, std::string> {
    may_build.wait();
    auto indexed = db->rebuild_clipboard_index();
    built->set_value();
    return indexed ? std::expected<std::uint32_t, std::string>(*indexed)
                   : std::unexpected(indexed.error().text());
  };
  struct Release {
    std::shared_ptr<std::promise<void>> go_on;
    bool done = false;
    void now() {
      done = true;
      go_on->set_value();
    }
    ~Release() {
      if (!done) go_on->set_value();
    }
  } release{go_on};
  ASSERT_TRUE(setup_app(app_, hooks_, services_, SetupOptions{}));
  const auto db = app_.state<tvl_db::Database>().value();
  auto texts = [&] {
    std::multiset<std::string> out;
    const auto found = db->search_clipboard_history("beta", 10, 0);
    for (const auto& item : found.value()) out.insert(item.value);
    return out;
  };
  const std::multiset<std::string> expected = {"alpha beta", "beta gamma"};
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(db->get_clipboard_count(std::nullopt, false, std::string("gamma")).value(), 2u);
  release.now();
  built->get_future().wait();
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(db->get_clipboard_count(std::nullopt, false, std::string("gamma")).value(), 2u);
}

// The background maintenance builds the clipboard index only once the first
// trigger build has ended: side by side on a few cores each took the longer
// and held what its read of the store took meanwhile.
TEST_F(SetupTest, TheClipboardIndexIsBuiltAfterTheFirstTriggerBuild) {
  store_library(dir_ / "data/com.tavrel/db", 6000);
  // Subscribed as the engine is attached, right after the build started on
  // its thread and long before a build of this library ends.
  std::atomic<int> rebuilds{0};
  tvl_db::Subscription subscription;
  hooks_.attach_expansion_engine = [&](shell::App&, commands::DbState db) {
    subscription = db->on_triggers_rebuilt([&](std::span<const tvl_db::TriggerEntry>) { ++rebuilds; });
  };
  auto rebuilds_at_index = std::make_shared<std::promise<int>>();
  hooks_.rebuild_clipboard_index = [&rebuilds, rebuilds_at_index](commands::DbState db)
      -> std::expected<std::uint32_t, std::string> {
    rebuilds_at_index->set_value(rebuilds.load());
    auto built = db->rebuild_clipboard_index();
    return built ? std::expected<std::uint32_t, std::string>(*built) : std::unexpected(built.error().text());
  };
  ASSERT_TRUE(setup_app(app_, hooks_, services_, SetupOptions{}));
  auto at_index = rebuilds_at_index->get_future();
  ASSERT_EQ(at_index.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(at_index.get(), 1);
}

// Quitting while start-up's background work still runs: the application's
// teardown waits for it, and nothing of it reaches the application after.
TEST_F(SetupTest, AnExitDuringTheBackgroundWorkWaitsForItAndEndsIt) {
  store_library(dir_ / "data/com.tavrel/db", 2000);
  auto app = std::make_unique<shell::App>(shell::create_backend(shell::BackendKind::Headless),
                                          tvl_runtime::global());
  std::atomic<bool> torn_down{false};
  std::atomic<int> late_calls{0};
  hooks_.refresh_snippet_hotkeys = [&](shell::App& reached, std::span<const tvl_db::TriggerEntry>) {
    if (torn_down) ++late_calls;
    (void)reached.window("main");
  };
  std::atomic<bool> maintained{false};
  hooks_.rebuild_clipboard_index = [&](commands::DbState db) -> std::expected<std::uint32_t, std::string> {
    // Still running when the exit below has waited for the trigger list
    // (the held read returns once it is built).
    (void)db->get_triggers();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto built = db->rebuild_clipboard_index();
    maintained = true;
    return built ? std::expected<std::uint32_t, std::string>(*built)
                 : std::unexpected(built.error().text());
  };
  // Added first, so it runs before the teardown of the start-up work.
  app->on_teardown([&] { torn_down = true; });
  ASSERT_TRUE(setup_app(*app, hooks_, services_, SetupOptions{}));
  const auto db = app->state<tvl_db::Database>().value();
  // As the program does: the services first, then the application.
  services_.stop();
  app.reset();
  EXPECT_TRUE(maintained);
  // The held readers were let go: the first build finished.
  EXPECT_EQ(db->get_triggers()->size(), 2000u);
  EXPECT_EQ(late_calls, 0);
}

TEST_F(SetupTest, AResetAskedForInTheLastRunStartsOnAFreshStore) {
  store_config([](tvl_models::Config& c) { c.analytics_enabled = false; });
  std::filesystem::create_directories(dir_ / "data/com.tavrel/ai-images");
  ASSERT_TRUE(app_reset::request_reset());

  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  auto db = app_.state<tvl_db::Database>();
  ASSERT_TRUE(db);
  auto config = (*db)->get_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->analytics_enabled);  // the default again
  EXPECT_THAT(calls_, testing::Contains("track app_started"));
  EXPECT_FALSE(std::filesystem::exists(app_reset::marker_path()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data/com.tavrel/ai-images"));
  // The shared state the commands look up is all there.
  auto registry = app_.state<plugin::BackendServerRegistry>();
  ASSERT_TRUE(registry);
  EXPECT_EQ((*registry)->size(), 0u);
}

TEST_F(SetupTest, AnUnopenableStoreStopsStartUpBeforeAnythingIsAnnounced) {
  std::filesystem::create_directories(dir_ / "data/com.tavrel");
  std::ofstream(dir_ / "data/com.tavrel/db") << "not a folder";
  auto result = setup_app(app_, hooks_, services_, options_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), testing::StartsWith("Failed to initialize database: "));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(calls_.empty()) << "no service starts without the store";
  EXPECT_FALSE(app_.state<tvl_db::Database>());
  const auto lines = log_.lines();
  EXPECT_THAT(lines, testing::Contains(testing::StartsWith(
                         "[ERROR][tavrel_lib::setup] [Setup] CRITICAL: Failed to initialize database: ")));
  EXPECT_THAT(lines, testing::Contains("[ERROR][tavrel_lib::setup] [Setup] Please check if the path is "
                                       "accessible and writable"));
}

// A store from an earlier run whose data file was cut to half its length;
// its bytes as they are now.
std::string damaged_store(const std::filesystem::path& db_dir) {
  std::filesystem::create_directories(db_dir);
  {
    auto db = tvl_db::Database::open(db_dir.string());
    if (!db) return {};
    for (int i = 0; i < 300; ++i)
      (void)(*db)->put("rec_" + std::to_string(i), std::string(700, 'x'));
    (void)(*db)->flush();
  }
  const auto data = db_dir / "data.mdb";
  std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);
  return tvl_testing::read_file(data);
}

TEST_F(SetupTest, ADamagedStoreStopsStartUpWithItsNameAndIsLeftAsItIs) {
  const auto db_dir = dir_ / "data/com.tavrel/db";
  const std::string before = damaged_store(db_dir);
  ASSERT_FALSE(before.empty());

  auto result = setup_app(app_, hooks_, services_, options_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              testing::StartsWith("Failed to initialize database: Database error: the store file " +
                                  (db_dir / "data.mdb").string() + " is damaged: "));
  EXPECT_THAT(result.error(), testing::HasSubstr("--move-damaged-store"));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(tvl_testing::read_file(db_dir / "data.mdb"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(db_dir), {}), 2);  // data and lock
}

TEST_F(SetupTest, TheMoveSwitchKeepsADamagedStoreAsideAndStartsEmpty) {
  const auto db_dir = dir_ / "data/com.tavrel/db";
  const std::string before = damaged_store(db_dir);
  ASSERT_FALSE(before.empty());
  options_.move_damaged_store = true;

  ASSERT_TRUE(setup_app(app_, hooks_, services_, options_));
  auto db = app_.state<tvl_db::Database>();
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)->get("rec_1").value(), std::nullopt);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(db_dir)) {
    if (entry.path().filename().string().starts_with("data.mdb.damaged-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(tvl_testing::read_file(aside[0]), before);
  EXPECT_THAT(events_, testing::Contains("backend-ready"));
}

TEST(DeepLinkArgs, PicksTheProgramsLinksAndJoinsSplitSignInParameters) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/tavrel"}, {}},
      {{"/usr/bin/tavrel", " \"tavrel://search?q=x\" "}, {"tavrel://search?q=x"}},
      {{"tavrel", "tavrel://cloud-auth?user_code=1", "token=abc"}, {"tavrel://cloud-auth?user_code=1&token=abc"}},
      // A stray parameter after another kind of link, or with none, is dropped.
      {{"tavrel://search?q=x", "token=abc"}, {"tavrel://search?q=x"}},
      {{"token=abc", "https://example.com"}, {}},
      {{"tavrel://import?d=1", "tavrel://search?q=2"}, {"tavrel://import?d=1", "tavrel://search?q=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::collect_deep_link_urls(c.args), c.urls);
  }
}

TEST(DeepLinkArgs, EveryLinkIsDispatchedAndAnyHandledOneCounts) {
  shell::App app(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
  auto hooks = StartupHooks::defaults();
  std::vector<std::string> seen;
  hooks.dispatch_deep_link = [&](shell::App&, const std::string& url) {
    seen.push_back(url);
    return url.find("search") != std::string::npos;
  };
  const std::vector<std::string> args = {"tavrel", "tavrel://search?q=1", "tavrel://unknown"};
  EXPECT_TRUE(setup::handle_deep_link(app, args, hooks));
  EXPECT_THAT(seen, ElementsAre("tavrel://search?q=1", "tavrel://unknown"));
  const std::vector<std::string> none = {"tavrel"};
  EXPECT_FALSE(setup::handle_deep_link(app, none, hooks));
}

}  // namespace
}  // namespace tavrel_lib::setup
