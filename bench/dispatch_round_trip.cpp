// A page command's round trip through the dispatcher, as the shell makes
// it: the call's JSON arguments decoded, the name looked up, the parameters
// read, the body run and the answer encoded. `get_config` reads the
// settings record from a real store; `get_triggers` answers the trigger
// list of a library of 20,000 files (made on the runtime's blocking pool, so
// the main loop is held only while the call is handed over);
// `get_group_all_snippets` answers the main window's list of a group of
// 10,000 (and 100,000) snippets whole, `get_snippets_by_keys` the rows that list shows
// first. Times are printed in microseconds per call.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "library_data.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tavrel_lib/service/service.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_testing/resident_pages.h"

namespace {

using tavrel_lib::commands::CommandResult;
using tavrel_lib::commands::Dispatcher;
using tavrel_lib::commands::Invocation;

constexpr int kGroups = 1000;
constexpr int kSnippetsPerGroup = 10;
constexpr int kFilesPerSnippet = 2;  // 20,000 files

// A short letter, abbreviation "s<file>".
void numbered_letter(tvl_models::File& file, const bench_library::Place& at, const tvl_models::Snippet&,
                     std::mt19937&) {
  file.filename = "file" + std::to_string(at.file_in_snippet) + ".txt";
  file.content =
      "Dear team, thanks for the update on item " + std::to_string(at.file_no) + ". Best regards, {{date}}";
  file.env = "plain";
  file.abbr = "s" + std::to_string(at.file_no);
}

struct Program : bench_store::TempStore {
  std::unique_ptr<shell::App> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::size_t triggers = 0;

  Program() : TempStore("dispatch") {
    app = std::make_unique<shell::App>(shell::make_headless_backend(), tvl_runtime::global());
    app->manage(db);
    dispatcher = std::make_unique<Dispatcher>(*app);
    tavrel_lib::commands::bind_config_commands(*dispatcher,
                                               tavrel_lib::commands::make_stand_in_settings_effects(*app),
                                               std::make_shared<tavrel_lib::service::Services>());
    tavrel_lib::commands::bind_data_commands(*dispatcher);
    fill();
  }
  ~Program() {
    dispatcher.reset();
    app.reset();
  }

  // 1,000 groups directly under the root, the abbreviations "s0", "s1", ...
  void fill() {
    bench_library::fill_library(*db, {.top_groups = kGroups,
                                      .sub_groups_each = 0,
                                      .snippets_per_group = kSnippetsPerGroup,
                                      .files_per_snippet = kFilesPerSnippet,
                                      .description = bench_library::placed_description,
                                      .file = numbered_letter});
    triggers = db->get_triggers()->size();
  }

  // The shell hands each call to the dispatcher with a responder and the
  // page waits for the answer; a command that runs off the main loop
  // answers from the runtime's blocking pool.
  std::size_t round_trip(const Invocation& call) {
    const auto answer = dispatcher->invoke_and_wait(call);
    return answer ? answer->size() : 0;
  }
};

Program& program() {
  static Program p;
  return p;
}

void BM_DispatchGetConfig(benchmark::State& state) {
  auto& p = program();
  const Invocation call{.command = "get_config", .payload = "{}", .window = "main", .webviews = {"main"}};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = p.round_trip(call);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DispatchGetConfig)->Unit(benchmark::kMicrosecond);

// A setting changed from the page: one read-change-write under the settings
// lock, flushed.
void BM_DispatchSetSetting(benchmark::State& state) {
  auto& p = program();
  Invocation call{.command = "set_daily_goal", .window = "main", .webviews = {"main"}};
  int goal = 0;
  for (auto _ : state) {
    call.payload = "{\"goal\":" + std::to_string(++goal % 100) + "}";
    benchmark::DoNotOptimize(p.round_trip(call));
  }
}
BENCHMARK(BM_DispatchSetSetting)->Unit(benchmark::kMicrosecond);

void BM_DispatchGetTriggers20k(benchmark::State& state) {
  auto& p = program();
  const Invocation call{.command = "get_triggers", .payload = "{}", .window = "main", .webviews = {"main"}};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = p.round_trip(call);
  state.counters["entries"] = static_cast<double>(p.triggers);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DispatchGetTriggers20k)->Unit(benchmark::kMicrosecond);

// What the main loop pays for the same call: handing it to the pool.
void BM_DispatchGetTriggers20kMainThread(benchmark::State& state) {
  auto& p = program();
  const Invocation call{.command = "get_triggers", .payload = "{}", .window = "main", .webviews = {"main"}};
  for (auto _ : state) {
    std::promise<void> answered;
    auto done = answered.get_future();
    p.dispatcher->invoke(call, [&](CommandResult) { answered.set_value(); });
    state.PauseTiming();
    done.wait();
    state.ResumeTiming();
  }
}
// Timed only while handing over, so the iteration count is fixed: each
// iteration still waits for the whole answer.
BENCHMARK(BM_DispatchGetTriggers20kMainThread)->Unit(benchmark::kMicrosecond)->Iterations(50);

// A library of one group of `snippets` snippets, as the main window opens it.
struct OneGroup : bench_store::TempStore {
  std::unique_ptr<shell::App> app;
  std::unique_ptr<Dispatcher> dispatcher;
  tvl_models::Group group;

  explicit OneGroup(int snippets) : TempStore("dispatch-group") {
    app = std::make_unique<shell::App>(shell::make_headless_backend(), tvl_runtime::global());
    app->manage(db);
    dispatcher = std::make_unique<Dispatcher>(*app);
    tavrel_lib::commands::bind_data_commands(*dispatcher);
    bench_library::fill_library(*db, {.top_groups = 1, .sub_groups_each = 0, .snippets_per_group = snippets,
                                      .files_per_snippet = 1});
    group = db->get_groups()->front();
  }
  ~OneGroup() {
    dispatcher.reset();
    app.reset();
  }
};

OneGroup& one_group(int snippets = 10'000) {
  static std::map<int, std::unique_ptr<OneGroup>> groups;
  auto& g = groups[snippets];
  if (!g) g = std::make_unique<OneGroup>(snippets);
  return *g;
}

// The resident pages of the store's file in this process, in MiB.
double store_pages_mib(const std::filesystem::path& dir) {
  return static_cast<double>(tvl_testing::resident_kib_of_mapped(dir / "data.mdb")) / 1024.0;
}

// Times the main window's call `command` with `payload` on the group of
// `snippets` and counts the bytes of its answer; with `settle`, also the
// store's pages still mapped at the end and two seconds after it, once a
// hand-back of what the answers took has come.
void group_call(benchmark::State& state, const std::string& command, const nlohmann::json& payload,
                int snippets = 10'000, bool settle = false) {
  auto& g = one_group(snippets);
  const Invocation call{.command = command, .payload = payload.dump(), .window = "main", .webviews = {"main"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer = g.dispatcher->invoke_and_wait(call);
    bytes = answer ? answer->size() : 0;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  if (!settle) return;
  state.counters["store_pages_at_end_MiB"] = store_pages_mib(g.dir);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  state.counters["store_pages_2s_after_MiB"] = store_pages_mib(g.dir);
}

void BM_DispatchGroupOf10000Snippets(benchmark::State& state) {
  group_call(state, "get_group_all_snippets", {{"key", one_group().group.key}});
}
BENCHMARK(BM_DispatchGroupOf10000Snippets)->Unit(benchmark::kMicrosecond);

// The main window's list of the group, asked for again and again (a user
// going back and forth between groups).
void BM_DispatchGroupOfSnippets(benchmark::State& state) {
  const int snippets = static_cast<int>(state.range(0));
  group_call(state, "get_group_all_snippets", {{"key", one_group(snippets).group.key}}, snippets, true);
}
BENCHMARK(BM_DispatchGroupOfSnippets)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(30);

// The first screen of that group: the leading 64 children by key.
void BM_DispatchFirstRowsOfTheGroup(benchmark::State& state) {
  const auto& children = one_group().group.children;
  group_call(state, "get_snippets_by_keys", {{"keys", std::vector<std::string>(children.begin(), children.begin() + 64)}});
}
BENCHMARK(BM_DispatchFirstRowsOfTheGroup)->Unit(benchmark::kMicrosecond);

}  // namespace
