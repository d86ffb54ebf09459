// Inline-search candidates as a keystroke asks for them: the trigger list
// of a real store (1,000, 10,000 and 50,000 files of 200 B to 10 KB, and
// 100,000 for what the list built ahead holds) and,
// for the empty keyword, the usage statistics stored beside it (10,000
// counts), through the cache the engine keeps between keystrokes. Each
// keystroke follows a write to the store, as while the user copies and
// types, so the usage record is looked at again every time. The first
// search after the library changed, which reads every content once unless
// the rebuild had the list built ahead, is measured on its own, and so is
// building it ahead: on a handle that read the library before, and with
// the store's pages out of memory first, as on a program's first read
// after it started.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "library_data.h"
#include "live_allocations.h"
#include "memory.h"
#include "tavrel_lib/stats/usage_stats.h"
#include "tavrel_lib/windows/inline_search.h"
#include "tvl_models/json/io.h"

namespace {

// Words of prose, then a size between 200 B and 10 KB spread evenly.
std::string sized_content(std::mt19937& rng, int i) {
  static const char* words[] = {"Dear", "team,", "thanks", "for", "the", "update.", "Best", "regards", "café",
                                "meeting", "tomorrow", "address", "invoice", "Hello", "project", "deadline"};
  std::uniform_int_distribution<std::size_t> size(200, 10240);
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  const std::size_t wanted = size(rng);
  std::string text = "Snippet " + std::to_string(i) + ":";
  while (text.size() < wanted) {
    text += ' ';
    text += words[word(rng)];
  }
  return text;
}

// The library of `entries` files (one a snippet, 1,000 or 100 groups),
// with 10,000 usage counts stored; made once per size.
bench_library::Library& library(int entries) {
  static std::map<int, std::unique_ptr<bench_library::Library>> made;
  auto& slot = made[entries];
  if (slot) return *slot;
  bench_library::Shape shape{.top_groups = entries >= 10000 ? 100 : 10,
                             .sub_groups_each = 9,
                             .snippets_per_group = entries / (entries >= 10000 ? 1000 : 100),
                             .files_per_snippet = 1,
                             .content = sized_content};
  slot = std::make_unique<bench_library::Library>(shape);
  tavrel_lib::stats::RawStats stats;
  int n = 0;
  for (const auto& entry : *slot->db->get_triggers()) {
    if (n == 10000) break;
    stats.snippet_usage[std::string(entry.abbr_prefix())] = static_cast<std::uint64_t>(n++ % 97);
  }
  (void)slot->db->put(tavrel_lib::stats::kStatsKey, tvl_models::json::write_text(stats));
  return *slot;
}

// The cache as the engine makes it over the library's store.
tavrel_lib::windows::inline_search::CandidateCache engines_cache(bench_library::Library& lib) {
  return tavrel_lib::windows::inline_search::CandidateCache(
      tavrel_lib::windows::inline_search::stored_contents(lib.db.get()),
      tavrel_lib::windows::inline_search::stored_all_contents(lib.db.get()));
}

void BM_SearchCandidates(benchmark::State& state, std::string keyword) {
  auto& lib = library(static_cast<int>(state.range(0)));
  const auto triggers = lib.db->get_triggers();
  tavrel_lib::windows::inline_search::CandidateCache cache = engines_cache(lib);
  (void)cache.search(keyword, triggers, lib.db.get(), lib.db.get());
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->put("bench_other_key", "x");
    state.ResumeTiming();
    auto candidates = cache.search(keyword, triggers, lib.db.get(), lib.db.get());
    found = candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["entries"] = static_cast<double>(triggers->size());
  state.counters["found"] = static_cast<double>(found);
}

// The library's list rebuilt, as after a change; none, the benchmark
// stopped with the error, when it cannot be.
tvl_db::TriggerList rebuilt_list(benchmark::State& state, bench_library::Library& lib) {
  auto rebuilt = lib.db->reset_triggers();
  if (rebuilt) return *rebuilt;
  state.SkipWithError("the trigger list was not rebuilt");
  return nullptr;
}

// What is timed after each rebuild of the list (the library just changed).
enum class AfterRebuild {
  // The first keyword that reaches contents: it reads them all once.
  FirstSearch,
  // The same when the rebuild had the cache build the list ahead, as the
  // engine's blocking pool does after every rebuild.
  FirstSearchBuiltAhead,
  // What the blocking pool spends building the list ahead.
  BuildAhead,
};

// Where the store's pages are when the timed part begins.
enum class Pages {
  // As the rebuild and the rounds before left them.
  AsLeft,
  // Out of this process's memory, in the system's file cache alone.
  Out,
};

void BM_FirstSearchOfAList(benchmark::State& state, std::string keyword, AfterRebuild timed,
                           Pages pages = Pages::AsLeft) {
  auto& lib = library(static_cast<int>(state.range(0)));
  tavrel_lib::windows::inline_search::CandidateCache cache = engines_cache(lib);
  // What the cache holds for a list built ahead: taken the first time, as
  // later ones free the one before.
  double heap = 0;
  std::int64_t blocks = 0;
  bool first = true;
  // The most of the store's file (the file-backed resident set, over its
  // start) in memory at once while the list is built ahead, of every round.
  double store_peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto list = rebuilt_list(state, lib);
    if (!list) break;
    if (timed == AfterRebuild::FirstSearchBuiltAhead) cache.prepare(list);
    if (pages == Pages::Out && !lib.db->release_read_memory()) {
      state.SkipWithError("the store's pages were not given back");
      break;
    }
    const double heap_before = bench_memory::heap_in_use_mib();
    const std::int64_t blocks_before = bench_allocations::live_count();
    state.ResumeTiming();
    if (timed == AfterRebuild::BuildAhead) {
      state.PauseTiming();
      const double file_before = bench_memory::status_mib("RssFile:");
      std::optional<bench_memory::ResidentSampler> sampler(std::in_place);
      state.ResumeTiming();
      cache.prepare(list);
      state.PauseTiming();
      sampler->stop();
      store_peak = std::max(store_peak, sampler->file_peak_mib() - file_before);
      sampler.reset();
      state.ResumeTiming();
      if (first) {
        state.PauseTiming();
        heap = bench_memory::heap_in_use_mib() - heap_before;
        blocks = bench_allocations::live_count() - blocks_before;
        first = false;
        state.ResumeTiming();
      }
    } else {
      benchmark::DoNotOptimize(cache.search(keyword, list, lib.db.get(), lib.db.get()));
    }
  }
  if (timed == AfterRebuild::BuildAhead) {
    state.counters["index_heap_MiB"] = heap;
    state.counters["index_blocks"] = static_cast<double>(blocks);
    state.counters["store_peak_MiB"] = store_peak;
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_SearchCandidates, empty_with_usage, std::string())->Apply(sizes);
BENCHMARK_CAPTURE(BM_SearchCandidates, one_char, std::string("e"))->Apply(sizes);
BENCHMARK_CAPTURE(BM_SearchCandidates, two_chars_absent, std::string("zq"))->Apply(sizes);
BENCHMARK_CAPTURE(BM_SearchCandidates, two_chars_common, std::string("de"))->Apply(sizes);
BENCHMARK_CAPTURE(BM_SearchCandidates, eight_chars, std::string("deadline"))->Apply(sizes);
BENCHMARK_CAPTURE(BM_SearchCandidates, eight_chars_absent, std::string("schedule"))->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstSearchOfAList, two_chars_absent, std::string("zq"),
                  AfterRebuild::FirstSearch)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstSearchOfAList, two_chars_absent_built_ahead, std::string("zq"),
                  AfterRebuild::FirstSearchBuiltAhead)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstSearchOfAList, building_ahead, std::string(), AfterRebuild::BuildAhead)
    ->Apply(sizes)
    ->Arg(100000);
BENCHMARK_CAPTURE(BM_FirstSearchOfAList, two_chars_absent_pages_out, std::string("zq"), AfterRebuild::FirstSearch,
                  Pages::Out)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstSearchOfAList, building_ahead_pages_out, std::string(), AfterRebuild::BuildAhead,
                  Pages::Out)
    ->Apply(sizes)
    ->Arg(100000);

}  // namespace
