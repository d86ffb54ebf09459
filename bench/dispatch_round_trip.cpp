// A page command's round trip through the dispatcher, as the shell makes
// it: the call's JSON arguments decoded, the name looked up, the parameters
// read, the body run and the answer encoded. `get_config` reads the
// settings record from a real store; `get_triggers` answers the trigger
// list of a library of 20,000 files (made on the runtime's blocking pool, so
// the main loop is held only while the call is handed over). Times are
// printed in microseconds per call.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/commands/config_commands.h"
#include "tavrel_lib/commands/data_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace {

using tavrel_lib::commands::CommandResult;
using tavrel_lib::commands::Dispatcher;
using tavrel_lib::commands::Invocation;

constexpr int kGroups = 1000;
constexpr int kSnippetsPerGroup = 10;
constexpr int kFilesPerSnippet = 2;  // 20,000 files

struct Program : bench_store::TempStore {
  std::unique_ptr<shell::App> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::size_t triggers = 0;

  Program() : TempStore("dispatch") {
    app = std::make_unique<shell::App>(shell::make_headless_backend(), tvl_runtime::global());
    app->manage(db);
    dispatcher = std::make_unique<Dispatcher>(*app);
    tavrel_lib::commands::bind_config_commands(*dispatcher,
                                               tavrel_lib::commands::make_stand_in_settings_effects(*app));
    tavrel_lib::commands::bind_data_commands(*dispatcher);
    fill();
  }
  ~Program() {
    dispatcher.reset();
    app.reset();
  }

  void fill() {
    const std::string root_key = db->create_root_group().value();
    tvl_models::Group root = db->get_group(root_key).value().value();
    std::vector<tvl_db::KeyWrite> writes;
    int file_no = 0;
    for (int g = 0; g < kGroups; ++g) {
      tvl_models::Group group;
      group.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
      group.super_key = root.key;
      group.title = "Group " + std::to_string(g);
      group.prefix = ";";
      root.children.push_back(group.key);
      for (int s = 0; s < kSnippetsPerGroup; ++s) {
        tvl_models::Snippet snippet;
        snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
        snippet.super_key = group.key;
        snippet.description = "Snippet " + std::to_string(g) + "." + std::to_string(s);
        snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
        for (int f = 0; f < kFilesPerSnippet; ++f, ++file_no) {
          tvl_models::File file;
          file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
          file.super_key = snippet.key;
          file.filename = "file" + std::to_string(f) + ".txt";
          file.content = "Dear team, thanks for the update on item " + std::to_string(file_no) +
                         ". Best regards, {{date}}";
          file.env = "plain";
          file.abbr = "s" + std::to_string(file_no);
          writes.push_back({file.key, file.serialize()});
          snippet.files.push_back(file.key);
        }
        writes.push_back({snippet.key, snippet.serialize()});
        group.children.push_back(snippet.key);
      }
      writes.push_back({group.key, group.serialize()});
    }
    writes.push_back({root.key, root.serialize()});
    (void)db->apply(writes);
    (void)db->flush();
    triggers = db->reset_triggers().value()->size();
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

}  // namespace
