// The statistics as the user meets them: abbreviations typed into a running
// engine on the headless desktop are counted by the statistics worker, and
// the statistics view's command reports them.
#include "tavrel_lib/commands/stats_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "engine_test_support.h"
#include "keyboard_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/stats/worker.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using namespace std::chrono_literals;
using keyhook::Key;
using keyboard::test::eventually;

TEST(UsageStatsEndToEnd, EveryTypedExpansionCountsToday) {
  tvl_testing::TempDir dir;
  auto store = keyboard::test::open_store_with_snippet(
      dir.path(), "group", R"({"filename":"f.txt","env":"plain","abbr":"btw","content":"by the way"})");
  ASSERT_TRUE(store.db);
  keyboard::test::HeadlessDesktop desktop;
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  (void)app.create_window({.label = "main"});
  app.manage<tvl_db::Database>(store.db);
  app.manage(std::make_shared<stats::StatsWorker>(store.db));
  std::thread loop([&] { app.run(); });
  auto engine = std::make_shared<keyboard::Engine>(app, store.db, desktop.platform());
  app.manage(engine);
  engine->start_listener();
  ASSERT_TRUE(desktop.hook->wait_until_listening(5s));

  // However the test ends, the engine stops before the loop, and the loop
  // before the application goes.
  struct StopAtEnd {
    std::function<void()> stop;
    ~StopAtEnd() { stop(); }
  } const stop_at_end{[&] {
    engine->shutdown();
    app.exit(0);
    loop.join();
  }};

  Dispatcher dispatcher(app);
  bind_stats_commands(dispatcher);
  const auto today = [&]() -> std::uint64_t {
    const auto answer = dispatcher.invoke_and_wait({.command = "get_usage_stats", .payload = "{}"});
    if (!answer) return 0;
    return nlohmann::json::parse(*answer)["today_expansions"].get<std::uint64_t>();
  };
  EXPECT_EQ(today(), 0u);

  const auto pastes = [&] {
    int count = 0;
    for (const auto& kind : desktop.hook->simulated()) {
      if (const auto* press = std::get_if<keyhook::KeyPress>(&kind); press && press->key == Key::KeyV) ++count;
    }
    return count;
  };
  constexpr int kExpansions = 100;
  for (int i = 1; i <= kExpansions; ++i) {
    // The user types the abbreviation and its trigger once the previous
    // expansion is out, and reads it first: the engine takes a trigger
    // within 300 ms of the last one for a bounce of the same key.
    ASSERT_TRUE(eventually([&] { return !engine->state().detector_paused(); }));
    std::this_thread::sleep_for(350ms);
    for (const Key key : {Key::KeyB, Key::KeyT, Key::KeyW, Key::Space}) {
      desktop.hook->feed({.kind = keyhook::KeyPress{key}});
      desktop.hook->feed({.kind = keyhook::KeyRelease{key}});
    }
    ASSERT_TRUE(eventually([&] { return pastes() == i; })) << "expansion " << i << ", pastes " << pastes()
        << ", buffer '" << engine->state().get_buffer() << "'";
  }
  EXPECT_TRUE(eventually([&] { return today() == kExpansions; })) << today();
}

// The view's reset empties the record, through the worker when one runs
// (so that it lands between two recordings) and straight in the store
// when none does.
TEST(UsageStatsCommands, ResetEmptiesTheRecordWithOrWithoutTheWorker) {
  for (const bool with_worker : {true, false}) {
    SCOPED_TRACE(with_worker ? "with the worker" : "without a worker");
    tvl_testing::TempDir dir;
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir.path().string(), options);
    ASSERT_TRUE(opened) << opened.error().text();
    const std::shared_ptr<tvl_db::Database> db(std::move(*opened));
    const auto now = std::chrono::system_clock::now();
    for (const char* abbr : {"btw", "omw", "btw"}) ASSERT_TRUE(stats::record_expansion(*db, abbr, 4, now));

    shell::App app(shell::make_headless_backend(), tvl_runtime::global());
    app.manage<tvl_db::Database>(db);
    if (with_worker) app.manage(std::make_shared<stats::StatsWorker>(db));
    Dispatcher dispatcher(app);
    bind_stats_commands(dispatcher);
    const auto total = [&]() -> std::optional<std::uint64_t> {
      const auto answer = dispatcher.invoke_and_wait({.command = "get_usage_stats", .payload = "{}"});
      if (!answer) return std::nullopt;
      return nlohmann::json::parse(*answer)["total_expansions"].get<std::uint64_t>();
    };
    EXPECT_EQ(total(), 3u);

    const auto reset = dispatcher.invoke_and_wait({.command = "reset_usage_stats", .payload = "{}"});
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(total(), 0u);
    EXPECT_EQ(db->get(stats::kStatsKey).value(), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrel_lib::commands
