// The log sink and the usage statistics on their real paths:
// - `LogLineFlushed`: one Info line through the sink as the program installs
//   it (a file written and flushed per line, the three per-target levels),
//   lines per second;
// - `DiscardedDebug`: a Debug record the sink's level refuses, which must
//   cost no formatting (target: under 50 ns);
// - `RecordExpansionFullRecord`: one expansion applied to a stored record
//   of 91 days and 50 abbreviations in the real store (target: under 1 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "orvane_utils/log.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"
#include "tvl_models/record_key.h"

namespace {

std::filesystem::path fresh_dir(const std::string& what) {
  auto dir = std::filesystem::temp_directory_path() / ("tavrel-bench-" + what + "-" + tvl_models::new_uuid());
  std::filesystem::create_directories(dir);
  return dir;
}

// The sink as the program installs it, writing into a temporary folder.
struct Sink {
  std::filesystem::path dir = fresh_dir("log");
  Sink() {
    orvane_utils::log::LogPluginOptions options;
    options.file_name = "tavrel";
    options.log_dir = dir;
    options.stdout_output = false;
    options.target_levels = {{"tvl_db", orvane_utils::log::Level::Info},
                             {"tvl_http", orvane_utils::log::Level::Info},
                             {"nghttp2", orvane_utils::log::Level::Info}};
    if (auto failed = orvane_utils::log::install(std::move(options))) throw std::runtime_error(*failed);
  }
  ~Sink() {
    orvane_utils::log::shutdown();
    std::filesystem::remove_all(dir);
  }
};

void BM_LogLineFlushed(benchmark::State& state) {
  Sink sink;
  std::uint64_t n = 0;
  for (auto _ : state) {
    orvane_utils::log::info("tavrel_lib::keyboard", "[Engine] expanded snippet {} in {} ms", ++n, 3);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LogLineFlushed);

void BM_DiscardedDebug(benchmark::State& state) {
  Sink sink;
  std::uint64_t n = 0;
  for (auto _ : state) {
    orvane_utils::log::debug("tavrel_lib::keyboard::executor", "[Executor] key {} of {}", ++n, "btw");
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_DiscardedDebug);

void BM_RecordExpansionFullRecord(benchmark::State& state) {
  using namespace tavrel_lib::stats;
  const auto dir = fresh_dir("stats");
  auto db = bench_store::open_keyless(dir);
  const auto now = std::chrono::system_clock::now();
  RawStats full;
  for (int day = 90; day >= 0; --day) {
    full.daily_usage.push_back({.date = local_date(now - std::chrono::hours(24 * day)), .count = 40, .chars_saved = 400});
  }
  for (int key = 0; key < 50; ++key) full.snippet_usage["abbreviation_" + std::to_string(key)] = 100 + key;
  full.total_expansions = 91 * 40;
  full.total_chars_saved = 91 * 400;
  if (!db->put(kStatsKey, tvl_models::json::write_text(full))) state.SkipWithError("cannot store the record");
  int key = 0;
  for (auto _ : state) {
    // An abbreviation of the record: the record stays full, 50 keys.
    auto done = record_expansion(*db, "abbreviation_" + std::to_string(key++ % 50), 12, now);
    if (!done) state.SkipWithError(done.error().c_str());
  }
  db.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordExpansionFullRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
