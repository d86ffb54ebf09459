// Start-up to ready: the start-up sequence from opening the store to the
// back-end-ready flag, on an empty store and on a heavy user's store
// (10,000 snippets with 20,000 files and 10,000 clipboard items). Targets
// with the full store: ready within 50 ms, the clipboard index within
// 150 ms. What start-up hands to threads of its own is reported apart,
// each measured from the start: "triggers_ms" when the trigger list is
// built, "maintenance_ms" when the maintenance (clean-ups, then the
// clipboard index) has ended; and "usable_after_ready_ms", how long after
// "ready" the list a typed abbreviation is matched against is there (keys
// typed before it wait for it): the trigger table the last run kept, or
// else the list built.
//
// The part of start-up that reaches the desktop (the keyboard listener) is
// left out; everything on the database is real, and so are the program's
// services, stopped after each round. The clipboard history limits are off
// in the stored settings, so that each round starts on the same store.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "raw_cursor.h"
#include "shell/app.h"
#include "tavrel_lib/app/app_services.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/setup/setup.h"
#include "tavrel_lib/setup/platform.h"
#include "targets.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"
#include "tvl_sync/debounce.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Store {
  std::filesystem::path home;

  // With `full`, the benchmark library (of `snippets` snippets with two
  // files each) and 10,000 clipboard items.
  bool full = false;

  explicit Store(bool with_library, int snippets = 10'000) : full(with_library) {
    home =
        std::filesystem::temp_directory_path() / ("tavrel-bench-startup-" + tvl_models::new_uuid());
    const auto db_dir = home / "data" / "com.tavrel" / "db";
    std::filesystem::create_directories(db_dir);
    std::filesystem::create_directories(home / "runtime");
    auto db = tvl_db::Database::open(db_dir.string()).value();
    tvl_models::ClipboardConfig limits;
    limits.max_count = 0;
    limits.duration = 0;
    db->set_clipboard_config(limits).value();
    if (!full) return;

    bench_library::fill_library(*db, bench_library::Shape{.top_groups = snippets / 100});
    bench_library::fill_clipboard(*db, 10'000);
    // The least a first trigger build must do: every library record read
    // through the store's cursor, by a handle that has read nothing yet.
    db.reset();
    db = tvl_db::Database::open(db_dir.string()).value();
    const auto start = Clock::now();
    std::size_t bytes = 0;
    for (const auto prefix : {tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix,
                              tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix}) {
      const auto pairs = db->scan_prefix(prefix).value();
      for (const auto& [key, value] : pairs) bytes += key.size() + value.size();
    }
    benchmark::DoNotOptimize(bytes);
    raw_scan_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  double raw_scan_ms = 0;
  ~Store() { std::filesystem::remove_all(home); }
};

// The first `warm_ups` rounds are left out of the figures: a store the
// program has never started on is migrated by its first start. With
// `ordinary_run`, each round ends with it on the started program's store
// before the program ends, as a day's use writes it.
// With `after_close`, it runs on the started program's store once its
// services have stopped, as the last run's writes that no close followed. With
// `settled`, a start begins only once the work the last one handed to the
// blocking pool (the inline search built ahead) has ended, as a user's
// start never follows another within a second.
// With `between_runs`, it runs once a round has ended, before the next
// starts, with no handle of this process on the store.
void run_startups(benchmark::State& state, const Store& store, int warm_ups = 0,
                  const std::function<void(tvl_db::Database&)>& ordinary_run = {},
                  const std::function<void(tvl_db::Database&)>& after_close = {}, bool settled = false,
                  const std::function<void()>& between_runs = {}) {
  setenv("XDG_DATA_HOME", (store.home / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (store.home / "runtime").c_str(), 1);
  setenv("HOME", store.home.c_str(), 1);
  double ready_total = 0;
  double triggers_total = 0;
  double maintenance_total = 0;
  double usable_total = 0;
  double rss_total = 0;
  double rss_before_total = 0;
  // The same set split: the heap and the store's mapped file apart.
  double rss_anon_total = 0;
  double rss_file_total = 0;
  // How long after the services stopped the pool's work let go of the
  // engine (at least the 50 ms every round waits), where each start waits
  // for it: what a start straight after overlaps.
  double pool_left_total = 0;
  int round = 0;
  // The last round's engine, which the start-up's work on the runtime's
  // blocking pool holds until that work ends. That work (the inline
  // search's read of every content, seconds at 100,000 snippets) runs on
  // the process-wide runtime, which outlives the benchmark: left running,
  // it was still reading when the process exited, and the exit's
  // destructors took the UTF-8 checker's implementation (a static of the
  // JSON library) from under it: "pure virtual method called", in every
  // run of the empty and full stores. However the benchmark ends, it waits
  // for that work first.
  struct WaitForThePool {
    std::weak_ptr<tavrel_lib::keyboard::Engine> engine;
    ~WaitForThePool() {
      for (int waited = 0; !engine.expired() && waited < 60'000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  } last_round;
  for (auto _ : state) {
    const bool counted = round++ >= warm_ups;
    // What the benchmark itself holds (the store it wrote, the rounds
    // before) is given back first where it is free, and what stays is
    // counted apart: a process that only starts holds none of it.
    malloc_trim(0);
    const double rss_before = bench_memory::resident_mib();
    auto hooks = tavrel_lib::setup::StartupHooks::defaults();
    hooks.accessibility_trusted = [](shell::App&) { return true; };
    hooks.start_keyboard_listener = [](shell::App&) {};
    // The clipboard index is the last maintenance step: its end is the end
    // of the maintenance.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    hooks.rebuild_clipboard_index =
        [done](tavrel_lib::commands::DbState db) -> std::expected<std::uint32_t, std::string> {
      auto indexed = db->rebuild_clipboard_index();
      done->set_value();
      if (!indexed) return std::unexpected(indexed.error().text());
      return *indexed;
    };
    // The store the start-up opens, as the engine is handed it.
    auto opened = std::make_shared<tavrel_lib::commands::DbState>();
    auto engine = std::make_shared<std::weak_ptr<tavrel_lib::keyboard::Engine>>();
    hooks.attach_expansion_engine = [opened, engine, attach = hooks.attach_expansion_engine](
                                        shell::App& app, tavrel_lib::commands::DbState db) {
      *opened = db;
      if (attach) attach(app, std::move(db));
      if (auto made = app.state<tavrel_lib::keyboard::Engine>()) *engine = *made;
    };
    // The per-snippet hot keys are registered right after the list is.
    auto listed = std::make_shared<std::promise<Clock::time_point>>();
    auto at_listed = listed->get_future();
    hooks.refresh_snippet_hotkeys = [listed](shell::App&, std::span<const tvl_db::TriggerEntry>) {
      listed->set_value(Clock::now());
    };
    auto app = std::make_unique<shell::App>(shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global());
    app->manage(std::make_shared<tavrel_lib::keyboard::EnginePlatform>(
        tavrel_lib::setup::engine_platform(tavrel_lib::setup::Platform::Headless)));
    const auto services = tavrel_lib::app::program_services(
        std::make_shared<tavrel_lib::app::log_forward::Forwarder>(),
        std::make_shared<tvl_sync::debounce::DataChangeClock>());
    const auto start = Clock::now();
    auto ready = tavrel_lib::setup::setup_app(*app, hooks, *services);
    const auto at_ready = Clock::now();
    if (!ready) {
      state.SkipWithError(ready.error().c_str());
      return;
    }
    last_round.engine = *engine;
    // What the engine matches a key typed now against.
    auto matched = (*opened)->get_match_triggers();
    const auto at_usable = Clock::now();
    state.PauseTiming();
    // An empty store has none: its list is there, and empty.
    if (!matched || (matched->empty() && store.full)) {
      state.SkipWithError("no abbreviation to match");
      return;
    }
    // A key's matching holds the list only while it is matched.
    matched.reset();
    finished.wait();
    const auto at_maintained = Clock::now();
    const auto at_list = at_listed.get();
    // Once the start-up's threads are done with their first work, the
    // trigger list included: the maintenance ends long before the list of
    // a large library, and the memory read then left the list out.
    if (counted) {
      rss_total += bench_memory::resident_mib();
      rss_anon_total += bench_memory::status_mib("RssAnon:");
      rss_file_total += bench_memory::status_mib("RssFile:");
      rss_before_total += rss_before;
      ready_total += std::chrono::duration<double, std::milli>(at_ready - start).count();
      triggers_total += std::chrono::duration<double, std::milli>(at_list - start).count();
      usable_total += std::chrono::duration<double, std::milli>(at_usable - at_ready).count();
      maintenance_total += std::chrono::duration<double, std::milli>(at_maintained - start).count();
    }
    // After the list is built, as a person uses the program.
    if (ordinary_run) ordinary_run(**opened);
    services->stop();
    const auto at_stopped = Clock::now();
    if (after_close) after_close(**opened);
    app.reset();
    // The maintenance thread lets go of its handle right after the index.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pool's work holds the engine until it ends.
    for (int waited = 0; settled && !engine->expired() && waited < 30'000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (counted && settled) {
      pool_left_total += std::chrono::duration<double, std::milli>(Clock::now() - at_stopped).count();
    }
    if (between_runs) between_runs();
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations() - warm_ups);
  state.counters["ready_ms"] = ready_total / rounds;
  state.counters["triggers_ms"] = triggers_total / rounds;
  state.counters["maintenance_ms"] = maintenance_total / rounds;
  state.counters["usable_after_ready_ms"] = usable_total / rounds;
  state.counters["built_after_ready_ms"] = (triggers_total - ready_total) / rounds;
  state.counters["rss_MiB"] = rss_total / rounds;
  state.counters["rss_before_start_MiB"] = rss_before_total / rounds;
  // What the start added: the benchmark's own set before it (its store,
  // the rounds before) moves by tens of MiB between runs.
  state.counters["rss_added_MiB"] = (rss_total - rss_before_total) / rounds;
  state.counters["rss_anon_MiB"] = rss_anon_total / rounds;
  state.counters["rss_file_MiB"] = rss_file_total / rounds;
  if (settled) state.counters["pool_left_after_stop_ms"] = pool_left_total / rounds;
}

void BM_StartupEmptyStore(benchmark::State& state) {
  static Store store(false);
  run_startups(state, store);
}
BENCHMARK(BM_StartupEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartupFullStore(benchmark::State& state) {
  static Store store(true);
  run_startups(state, store);
  state.SetLabel(bench_targets::verdict("ready_ms", state.counters["ready_ms"], 50, "ms") + "; " +
                 bench_targets::verdict("maintenance_ms (index built)", state.counters["maintenance_ms"], 150, "ms"));
}
BENCHMARK(BM_StartupFullStore)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same at 1,000, 10,000 and 100,000 snippets (two files each), beside
// the raw scan of the library's records: abbreviations usable within
// 100 ms of "ready", the process within 100 MiB at 10,000 snippets and
// 250 MiB at 100,000. One round before the three measured starts the
// program on the store it never ran on.
void BM_StartupAtScale(benchmark::State& state) {
  const Store store(true, static_cast<int>(state.range(0)));
  run_startups(state, store, 1);
  state.counters["raw_scan_ms"] = store.raw_scan_ms;
  const double most_mib = state.range(0) <= 10'000 ? 100 : 250;
  state.SetLabel(bench_targets::verdict("usable_after_ready_ms", state.counters["usable_after_ready_ms"], 100, "ms") +
                 "; " + bench_targets::verdict("rss_MiB", state.counters["rss_MiB"], most_mib, "MiB"));
}
BENCHMARK(BM_StartupAtScale)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same where the last run edited the library and its trigger table was
// lost (its stamp gone, as more writes than the store notes after it
// leave it): every start builds the list whole. Back to back,
// as the rounds above follow each other, and settled, each start after
// the last one's work on the blocking pool has ended.
void startups_without_table(benchmark::State& state, bool settled) {
  const Store store(true, static_cast<int>(state.range(0)));
  run_startups(
      state, store, 1, {},
      [](tvl_db::Database& db) {
        const auto snippet = db.get_snippets_raw().value().front();
        (void)db.put(snippet.key, snippet.serialize());
        (void)db.remove_key("trigger_table_stamp");
        (void)db.flush();
      },
      settled);
}
void BM_StartupWithoutTableBackToBack(benchmark::State& state) { startups_without_table(state, false); }
void BM_StartupWithoutTableSettled(benchmark::State& state) { startups_without_table(state, true); }
BENCHMARK(BM_StartupWithoutTableBackToBack)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_StartupWithoutTableSettled)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same where the last run renamed an abbreviation and was then killed
// (SIGKILL, in a child process, so that it never reached its close):
// after it kept the trigger table as the running program does a moment
// after the rebuilds; right after the rename, before it kept any, when the
// next start reads again only the records written after the table; or
// after the table was lost (its stamp gone, as more writes than the store
// notes leave it), when the next start builds the list whole before it
// matches. Each start after the last one's work on the blocking pool has
// ended. Beside them, LMDB's own cursor over the table's values the killed
// run left ("raw_table_read_ms", raw_cursor.h).
enum class KilledRun { kKeptItsTable, kKeptNoTable, kLeftNoTable };
void startups_after_a_killed_run(benchmark::State& state, KilledRun killed) {
  const Store store(true, static_cast<int>(state.range(0)));
  const auto db_dir = store.home / "data" / "com.tavrel" / "db";
  int run = 0;
  double raw_table_total = 0;
  run_startups(state, store, 1, {}, {}, true, [&] {
    ++run;
    const pid_t child = ::fork();
    if (child == 0) {
      auto db = tvl_db::Database::open(db_dir.string());
      if (!db || !(*db)->reset_triggers()) ::_exit(2);
      const auto snippet = (*db)->get_snippets_raw().value().front();
      auto file = (*db)->get_file(snippet.files.front()).value().value();
      file.abbr = "killed" + std::to_string(run);
      if (!(*db)->update_file(file.key, file)) ::_exit(3);
      if (killed == KilledRun::kKeptItsTable && !(*db)->keep_trigger_table()) ::_exit(4);
      if (killed == KilledRun::kLeftNoTable && !(*db)->remove_key("trigger_table_stamp")) ::_exit(5);
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) state.SkipWithError("the killed run did not get as far as its kill");
    raw_table_total += bench_raw::cursor_read_ms(db_dir, {"trigger_table:"});
  });
  state.counters["raw_scan_ms"] = store.raw_scan_ms;
  // Beside what the start took to match by the table the killed run kept.
  state.counters["raw_table_read_ms"] = raw_table_total / run;
  state.SetLabel(bench_targets::verdict("usable_after_ready_ms", state.counters["usable_after_ready_ms"], 100, "ms"));
}
void BM_StartupAfterAKilledRunThatKeptItsTable(benchmark::State& state) {
  startups_after_a_killed_run(state, KilledRun::kKeptItsTable);
}
void BM_StartupAfterAKilledRunThatKeptNoTable(benchmark::State& state) {
  startups_after_a_killed_run(state, KilledRun::kKeptNoTable);
}
void BM_StartupAfterAKilledRunThatLeftNoTable(benchmark::State& state) {
  startups_after_a_killed_run(state, KilledRun::kLeftNoTable);
}
BENCHMARK(BM_StartupAfterAKilledRunThatKeptItsTable)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_StartupAfterAKilledRunThatKeptNoTable)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_StartupAfterAKilledRunThatLeftNoTable)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(4);

// What keeping the table costs a running program at 10,000 and 100,000
// snippets, on the real store: "keep_ms", one write of the table after an
// abbreviation was renamed (the program makes it on the blocking pool, off
// the thread that edits), and an edit (a rename, with its rebuild) alone,
// "edit_ms", and while such a write runs, "edit_during_keep_ms".
void BM_TriggerTableKeptAfterAnEdit(benchmark::State& state) {
  const Store store(true, static_cast<int>(state.range(0)));
  auto db = tvl_db::Database::open((store.home / "data" / "com.tavrel" / "db").string()).value();
  db->reset_triggers().value();
  auto file = db->get_file(db->get_snippets_raw().value().front().files.front()).value().value();
  int renames = 0;
  const auto rename = [&] {
    file.abbr = "kept" + std::to_string(++renames);
    const auto start = Clock::now();
    db->update_file(file.key, file).value();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // The first edit after the list was built walks the whole library; the
  // ones after it redo only the snippet they change.
  (void)rename();
  double edit_total = 0;
  double keep_total = 0;
  double during_total = 0;
  for (auto _ : state) {
    edit_total += rename();
    const auto start = Clock::now();
    if (!db->keep_trigger_table().value()) state.SkipWithError("the table was not written");
    keep_total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The next edit comes while the table of the one before is written.
    (void)rename();
    std::atomic<bool> began{false};
    std::thread keeper([&] {
      began = true;
      (void)db->keep_trigger_table();
    });
    while (!began) std::this_thread::yield();
    during_total += rename();
    keeper.join();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["edit_ms"] = edit_total / rounds;
  state.counters["keep_ms"] = keep_total / rounds;
  state.counters["edit_during_keep_ms"] = during_total / rounds;
}
BENCHMARK(BM_TriggerTableKeptAfterAnEdit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same at 100,000 snippets, each start after a run that wrote what a
// day's use writes besides the library: the settings (a theme chosen,
// expansion switched off and on), a copied text, the capture settings.
void BM_StartupAfterAnOrdinaryRun(benchmark::State& state) {
  const Store store(true, static_cast<int>(state.range(0)));
  int day = 0;
  run_startups(state, store, 1, [&day](tvl_db::Database& db) {
    ++day;
    (void)db.update_config([&](tvl_models::Config& c) { c.theme = day % 2 == 0 ? "light" : "dark"; });
    (void)db.update_config([](tvl_models::Config& c) { c.enable_shortcut = !c.enable_shortcut; });
    (void)db.update_config([](tvl_models::Config& c) { c.enable_shortcut = !c.enable_shortcut; });
    (void)db.insert_clipboard_item(tvl_models::ClipboardItem::make(
        "day_" + std::to_string(day), tvl_models::ClipboardItemType::kText, "copied on day " + std::to_string(day)));
    if (auto capture = db.get_capture_config()) (void)db.set_capture_config(*capture);
  });
  state.SetLabel(bench_targets::verdict("usable_after_ready_ms", state.counters["usable_after_ready_ms"], 100, "ms"));
}
BENCHMARK(BM_StartupAfterAnOrdinaryRun)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
