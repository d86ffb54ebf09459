// The snippet library at a heavy user's scale: 1,000 groups, 10,000
// snippets and 20,000 files on a real store. Targets: the trigger list read
// under 1 µs (it is read on every key event); a rebuild after one edit, and
// the first search after it, within 10 ms; a library search per keystroke
// within 2 ms for text (either case) and 10 ms for a regular expression.
// Each figure's target is printed beside it, with whether this run met it.
// Also the memory the trigger list and the search view take at that scale.
// Then the same at 1,000, 10,000 and 100,000 snippets, beside a raw LMDB
// cursor scan of the same records (no copies: each key and value read
// where it lies in the map): the first build within twice the scan, a
// rebuild after one edit within 2 ms, a search per keystroke within 2 ms
// up to 10,000 snippets and 10 ms at 100,000; and a start matching by the
// trigger table the last run kept within three times the raw cursor's read
// of the table.

#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "raw_cursor.h"
#include "targets.h"
#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/json/io.h"
#include "tvl_models/record_key.h"
#include "tvl_models/snippet.h"
#include "tvl_testing/resident_pages.h"

namespace {

using bench_library::Library;
using bench_targets::Stopwatch;
using bench_targets::verdict;

Library& library() {
  static Library lib;
  return lib;
}

void BM_GetTriggers(benchmark::State& state) {
  auto& db = *library().db;
  std::size_t entries = 0;
  const auto start = Stopwatch::Clock::now();
  for (auto _ : state) {
    auto list = db.get_triggers();
    benchmark::DoNotOptimize(list);
    entries = list->size();
  }
  const double took_us = std::chrono::duration<double, std::micro>(Stopwatch::Clock::now() - start).count();
  state.counters["entries"] = static_cast<double>(entries);
  if (state.thread_index() == 0) {
    state.SetLabel(verdict("a read", took_us / static_cast<double>(state.iterations()), 1, "us"));
  }
}
BENCHMARK(BM_GetTriggers)->ThreadRange(1, 4);

// The list with each file as the store holds it, as the trigger commands
// answer it: every file read and the answer written (20,000 files).
void BM_TriggerFilesAnswered(benchmark::State& state) {
  auto& db = *library().db;
  const auto list = db.get_triggers();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto files = db.trigger_files(*list);
    if (!files) {
      state.SkipWithError(files.error().text().c_str());
      break;
    }
    bytes = tvl_models::json::write_text(*files).size();
  }
  state.counters["entries"] = static_cast<double>(list->size());
  state.counters["answer_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_TriggerFilesAnswered)->Unit(benchmark::kMillisecond);

// The rebuild after each edit of one snippet's description, timed alone.
double rebuild_after_each_edit_ms(benchmark::State& state, Library& lib) {
  int n = 0;
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_snippet_description(lib.some_snippet, "edited " + std::to_string(n++));
    state.ResumeTiming();
    timed.lap([&] {
      auto list = lib.db->reset_triggers();
      benchmark::DoNotOptimize(list);
    });
  }
  return timed.mean_ms();
}

void BM_RebuildTriggersAfterOneEdit(benchmark::State& state) {
  state.SetLabel(verdict("a rebuild", rebuild_after_each_edit_ms(state, library()), 10, "ms"));
}
BENCHMARK(BM_RebuildTriggersAfterOneEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An edit of a group record (a new snippet, a move, the group's options)
// changes the order of the walk, which is made again: `measure` runs timed
// after each such edit.
template <class Measure>
void after_each_group_edit(benchmark::State& state, Measure measure) {
  auto& lib = library();
  const std::string group = lib.db->get_snippet(lib.some_snippet).value().value().super_key;
  int n = 0;
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_group_description(group, "edited " + std::to_string(n++));
    state.ResumeTiming();
    timed.lap([&] { measure(*lib.db); });
  }
  state.SetLabel(verdict("each", timed.mean_ms(), 10, "ms"));
}

void BM_RebuildTriggersAfterGroupEdit(benchmark::State& state) {
  after_each_group_edit(state, [](tvl_db::Database& db) {
    auto list = db.reset_triggers();
    benchmark::DoNotOptimize(list);
  });
}
BENCHMARK(BM_RebuildTriggersAfterGroupEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A keystroke's search after the user typed a part of a snippet's name:
// 0 substring, 1 ignoring case, 2 regular expression. Every field of every
// snippet and file is tested; about a hundred snippets match.
void BM_SearchPerKeystroke(benchmark::State& state) {
  auto& db = *library().db;
  tvl_models::SearchFilter filter;
  const char* keyword = "number 12";
  const char* mode = "substring";
  double most_ms = 2;
  switch (state.range(0)) {
    case 1:
      filter.ignore_case = true;
      keyword = "NUMBER 12";
      mode = "ignoring case";
      break;
    case 2:
      filter.use_regex = true;
      keyword = "number 1[0-9]{2}$";
      mode = "regular expression";
      most_ms = 10;
      break;
    default:
      break;
  }
  std::size_t found = 0;
  const auto start = Stopwatch::Clock::now();
  for (auto _ : state) {
    auto result = db.search_snippets_with_files(keyword, filter);
    found = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  const double took_ms = std::chrono::duration<double, std::milli>(Stopwatch::Clock::now() - start).count();
  state.counters["matches"] = static_cast<double>(found);
  state.SetLabel(std::string(mode) + ", " +
                 verdict("a search", took_ms / static_cast<double>(state.iterations()), most_ms, "ms"));
}
BENCHMARK(BM_SearchPerKeystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first search after each edit of one snippet's description, timed
// alone: the view of the library is made again from what the last one made
// of every other snippet.
double first_search_after_each_edit_ms(benchmark::State& state, Library& lib) {
  int n = 0;
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_snippet_description(lib.some_snippet, "edited " + std::to_string(n++));
    state.ResumeTiming();
    timed.lap([&] {
      auto result = lib.db->search_snippets_with_files("number 12", std::nullopt);
      benchmark::DoNotOptimize(result);
    });
  }
  return timed.mean_ms();
}

void BM_FirstSearchAfterEdit(benchmark::State& state) {
  state.SetLabel(verdict("a search", first_search_after_each_edit_ms(state, library()), 10, "ms"));
}
BENCHMARK(BM_FirstSearchAfterEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first search after a group edit.
void BM_FirstSearchAfterGroupEdit(benchmark::State& state) {
  after_each_group_edit(state, [](tvl_db::Database& db) {
    auto result = db.search_snippets_with_files("number 12", std::nullopt);
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_FirstSearchAfterGroupEdit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A handle just opened on `lib`'s store, the last one closed and what it
// held given back to the system first.
void reopen(Library& lib) {
  lib.db.reset();
  malloc_trim(0);
  lib.db = bench_store::open_keyless(lib.dir);
}

// The memory of the trigger list and of the search view of this library,
// as a fresh handle on it builds them: what the allocator holds after each
// step over what it held before ("MiB"), and the resident set over that of
// the handle just opened ("rss_MiB"). The steps: the first trigger build
// (the library read into memory, what is made of each snippet, the list
// installed); two rebuilds, each after an edit (the first keeps the list
// it replaced, to write the next one into); the first search (the view);
// the first search that ignores case (the fields in lower case).
void BM_MemoryOfTriggersAndSearchView(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    reopen(lib);
    const double rss_opened = bench_memory::resident_mib();
    double heap = bench_memory::heap_in_use_mib();
    auto step = [&](const char* name, auto run) {
      run();
      const double now = bench_memory::heap_in_use_mib();
      state.counters[std::string(name) + "_MiB"] = now - heap;
      heap = now;
    };
    step("first_build", [&] { (void)lib.db->reset_triggers(); });
    step("rebuild_after_edit", [&] {
      (void)lib.db->update_snippet_description(lib.some_snippet, "edited once");
      (void)lib.db->reset_triggers();
    });
    step("rebuild_after_second_edit", [&] {
      (void)lib.db->update_snippet_description(lib.some_snippet, "edited twice");
      (void)lib.db->reset_triggers();
    });
    step("first_search", [&] { (void)lib.db->search_snippets_with_files("number 12", std::nullopt); });
    step("first_ignoring_case", [&] {
      (void)lib.db->search_snippets_with_files("NUMBER 12", tvl_models::SearchFilter{.ignore_case = true});
    });
    state.counters["rss_MiB"] = bench_memory::resident_mib() - rss_opened;
  }
  state.SetLabel("20,000 files; allocator bytes per step, resident set over all");
}
BENCHMARK(BM_MemoryOfTriggersAndSearchView)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {

// The main window opening one group of 10,000 snippets: the read behind
// `get_group_all_snippets`, the snippets in the group's order.
void BM_OpenAGroupOf10000Snippets(benchmark::State& state) {
  static Library one_group({.top_groups = 1, .sub_groups_each = 0, .snippets_per_group = 10'000,
                            .files_per_snippet = 1});
  const auto groups = one_group.db->get_groups().value();
  const std::string key = groups.front().key;
  std::size_t count = 0;
  for (auto _ : state) {
    auto snippets = one_group.db->get_group_all_snippets_visible(key);
    count = snippets ? snippets->size() : 0;
    benchmark::DoNotOptimize(snippets);
  }
  state.counters["snippets"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenAGroupOf10000Snippets)->Unit(benchmark::kMillisecond);

// The search window's start list, every snippet of the library, taken 500
// hits at a time: the whole answer (Arg 0) against its last window, read by
// the store alone (Arg 1) and with the hits before it shown, as the command
// counts their previews (Arg 2).
void BM_StartListWindow(benchmark::State& state) {
  auto& db = *library().db;
  const auto all = db.search_snippets_with_files("", std::nullopt).value().size();
  const tvl_db::SearchWindow last{.offset = all - 500, .limit = 500};
  std::size_t seen = 0;
  const tvl_db::PassedHit count = [&](const tvl_models::Snippet&,
                                      const std::vector<tvl_models::File>& files) {
    seen += files.size();
  };
  std::size_t hits = 0;
  for (auto _ : state) {
    auto result = state.range(0) == 0 ? db.search_snippets_with_files("", std::nullopt)
                  : state.range(0) == 1
                      ? db.search_snippets_with_files("", std::nullopt, last)
                      : db.search_snippets_with_files("", std::nullopt, last, count);
    hits = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  benchmark::DoNotOptimize(seen);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_StartListWindow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The library at 1,000, 10,000 and 100,000 snippets with two files each
// (100 snippets under each top group: ten in it, ten in each of its nine
// sub-groups), each figure printed beside the raw scan of the same records
// (`raw_cursor_scan_ms`), which is the least any first build must do, and
// the first build beside the store's own scan that copies them out too.
Library& library_of(std::int64_t snippets) {
  static std::map<std::int64_t, std::unique_ptr<Library>> made;
  auto& lib = made[snippets];
  if (!lib) {
    lib = std::make_unique<Library>(bench_library::Shape{.top_groups = static_cast<int>(snippets / 100)});
  }
  return *lib;
}

// The store's scan of the same records, each copied out into strings, as
// `Database::scan_prefix` gives them.
double copied_scan_ms(const tvl_db::Database& db) {
  const auto start = Stopwatch::Clock::now();
  std::size_t bytes = 0;
  for (const auto prefix : {tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix,
                            tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix}) {
    const auto pairs = db.scan_prefix(prefix).value();
    for (const auto& [key, value] : pairs) bytes += key.size() + value.size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double, std::milli>(Stopwatch::Clock::now() - start).count();
}

// The least any first build must do: LMDB's own cursor over the library's
// keys, nothing copied (raw_cursor.h).
double raw_cursor_scan_ms(const std::filesystem::path& dir) {
  return bench_raw::cursor_read_ms(dir, {tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix,
                                         tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix});
}

// `scan` of `lib`'s store, its handle closed for it and then opened again.
double with_store_closed(Library& lib, double (*scan)(const std::filesystem::path&)) {
  lib.db.reset();
  malloc_trim(0);
  const double ms = scan(lib.dir);
  lib.db = bench_store::open_keyless(lib.dir);
  return ms;
}

double raw_scan_ms(Library& lib) { return with_store_closed(lib, raw_cursor_scan_ms); }

// The least a first build that reads every record must do: LMDB's cursor
// over the same keys on as many threads as this process has cores, each
// prefix cut at its keys' first hex digit into ranges the threads take in
// turn, each group read by its record's reader and each snippet and file
// by the summary reader the build's scan uses, nothing kept. A build that
// checks every record as now cannot be faster than this on these cores.
double parsed_cursor_scan_ms(const std::filesystem::path& dir) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  MDB_env* env = nullptr;
  auto fail = [](const char* what, int rc) {
    std::fprintf(stderr, "parsed cursor read: %s: %s\n", what, mdb_strerror(rc));
    std::abort();
  };
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int threads = sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(CPU_COUNT(&cores), 1) : 1;
  if (int rc = mdb_env_create(&env); rc != 0) fail("mdb_env_create", rc);
  if (int rc = mdb_env_set_mapsize(env, std::size_t{64} << 30); rc != 0) fail("mdb_env_set_mapsize", rc);
  if (int rc = mdb_env_set_maxreaders(env, static_cast<unsigned>(threads) + 1); rc != 0) fail("mdb_env_set_maxreaders", rc);
  if (int rc = mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOTLS, 0600); rc != 0) fail("mdb_env_open", rc);
  constexpr std::string_view kDigits = "0123456789abcdef";
  constexpr std::array<std::string_view, 4> kPrefixes = {tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix,
                                                        tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix};
  std::atomic<std::size_t> next_range = 0;
  std::atomic<std::size_t> unread = 0;
  const auto read_ranges = [&] {
    MDB_txn* txn = nullptr;
    MDB_cursor* cursor = nullptr;
    MDB_dbi dbi = 0;
    if (int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn); rc != 0) fail("mdb_txn_begin", rc);
    if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbi); rc != 0) fail("mdb_dbi_open", rc);
    if (int rc = mdb_cursor_open(txn, dbi, &cursor); rc != 0) fail("mdb_cursor_open", rc);
    tvl_models::File file;
    tvl_models::Snippet snippet;
    for (std::size_t r = next_range++; r < kPrefixes.size() * kDigits.size(); r = next_range++) {
      const std::string_view prefix = kPrefixes[r / kDigits.size()];
      const std::size_t digit = r % kDigits.size();
      // The first range of a prefix starts at the prefix itself, the last
      // ends with it: a key past the hex digits is read too.
      std::string from(prefix);
      if (digit > 0) from += kDigits[digit];
      const std::string to = digit + 1 < kDigits.size() ? std::string(prefix) + kDigits[digit + 1] : std::string();
      const bool of_files = prefix == tvl_models::kFileKeyPrefix;
      const bool of_snippets = prefix == tvl_models::kSnippetKeyPrefix;
      MDB_val key{from.size(), from.data()};
      MDB_val value{};
      for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_SET_RANGE); rc == 0;
           rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
        const std::string_view k(static_cast<const char*>(key.mv_data), key.mv_size);
        if (!k.starts_with(prefix) || (!to.empty() && k >= to)) break;
        const std::string_view text(static_cast<const char*>(value.mv_data), value.mv_size);
        bool read = false;
        if (of_files) {
          read = tvl_models::File::summary_from_json_into(text, file).has_value();
        } else if (of_snippets) {
          read = tvl_models::Snippet::summary_from_json_into(text, snippet).has_value();
        } else {
          read = tvl_models::Group::from_json(text).has_value();
        }
        if (!read) ++unread;
      }
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
  };
  {
    std::vector<std::jthread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(read_ranges);
    read_ranges();
  }
  mdb_env_close(env);
  if (unread.load() != 0) {
    std::fprintf(stderr, "parsed cursor read: %zu records unread\n", unread.load());
    std::abort();
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double parsed_scan_ms(Library& lib) { return with_store_closed(lib, parsed_cursor_scan_ms); }

// The processor time this process has used, on all its threads.
double process_cpu_ms() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(used.ru_utime) + ms(used.ru_stime);
}

// The first trigger build of a handle just opened, against the raw scan;
// the heap and the resident set it leaves behind over the opened handle's,
// and the processor time it took on all its threads ("cpu_ms"), which on
// two cores bounds it: the build runs on more threads than that. Beside it
// the parsed scan ("parsed_scan_ms", `parsed_cursor_scan_ms`): the build
// over it ("x_parsed") is what its scan, tree walk and list add to the
// reads of the records alone.
void BM_FirstTriggerBuildAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  double build_ms = 0;
  double scan_ms = 0;
  double parsed_ms = 0;
  double copied_ms = 0;
  double heap = 0;
  double rss = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scan_ms += raw_scan_ms(lib);
    parsed_ms += parsed_scan_ms(lib);
    copied_ms += copied_scan_ms(*lib.db);
    // The build is of a handle just opened as well: the scans leave the
    // store mapped, which a build after them would find so.
    reopen(lib);
    const double rss_opened = bench_memory::resident_mib();
    const double heap_opened = bench_memory::heap_in_use_mib();
    malloc_trim(0);
    state.ResumeTiming();
    const double cpu_before = process_cpu_ms();
    const auto start = Stopwatch::Clock::now();
    auto list = lib.db->reset_triggers();
    build_ms += std::chrono::duration<double, std::milli>(Stopwatch::Clock::now() - start).count();
    cpu_ms += process_cpu_ms() - cpu_before;
    benchmark::DoNotOptimize(list);
    heap += bench_memory::heap_in_use_mib() - heap_opened;
    rss += bench_memory::resident_mib() - rss_opened;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["build_ms"] = build_ms / rounds;
  state.counters["cpu_ms"] = cpu_ms / rounds;
  state.counters["raw_scan_ms"] = scan_ms / rounds;
  state.counters["copied_scan_ms"] = copied_ms / rounds;
  state.counters["x_scan"] = build_ms / scan_ms;
  state.counters["parsed_scan_ms"] = parsed_ms / rounds;
  state.counters["x_parsed"] = build_ms / parsed_ms;
  state.counters["heap_MiB"] = heap / rounds;
  state.counters["rss_MiB"] = rss / rounds;
  state.SetLabel(verdict("build over raw scan", build_ms / scan_ms, 2, "x"));
}
// A build of a few milliseconds is measured over more rounds: the mean of
// three, each beside a raw scan of its own, moved by a tenth between runs.
BENCHMARK(BM_FirstTriggerBuildAtScale)->Arg(1'000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_FirstTriggerBuildAtScale)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstTriggerBuildAtScale)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A start on the trigger table the last run kept, on a handle just opened:
// how long after the held build begins a key can be matched by the table
// ("table_ms": the table read and its entries made), beside LMDB's own
// cursor over the table's values ("raw_read_ms", raw_cursor.h), the least
// any read of them must do; the build then goes on to its end, untimed.
// Also the bytes of the table's keys and values ("table_MiB") and the
// heap the list read from it holds as matching gets it ("list_heap_MiB":
// the allocator's bytes in use then over the handle's just opened, the
// build's first steps since the list was handed over among them).
void BM_KeptTriggerTableAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  double table_ms = 0;
  double raw_ms = 0;
  double table_mib = 0;
  double list_heap = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The handle keeps the table of the list it built at its close.
    (void)lib.db->reset_triggers();
    lib.db.reset();
    malloc_trim(0);
    const auto raw = bench_raw::cursor_read(lib.dir, {"trigger_table:"});
    raw_ms += raw.ms;
    table_mib = static_cast<double>(raw.bytes) / (1024.0 * 1024.0);
    lib.db = bench_store::open_keyless(lib.dir);
    const double heap_opened = bench_memory::heap_in_use_mib();
    state.ResumeTiming();
    lib.db->hold_triggers();
    const auto start = Stopwatch::Clock::now();
    std::jthread builder([&db = *lib.db] { (void)db.build_held_triggers(); });
    auto matched = lib.db->get_match_triggers();
    table_ms += std::chrono::duration<double, std::milli>(Stopwatch::Clock::now() - start).count();
    state.PauseTiming();
    list_heap += bench_memory::heap_in_use_mib() - heap_opened;
    entries = matched ? matched->size() : 0;
    matched.reset();
    builder.join();
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["table_ms"] = table_ms / rounds;
  state.counters["raw_read_ms"] = raw_ms / rounds;
  state.counters["x_raw_read"] = table_ms / raw_ms;
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["table_MiB"] = table_mib;
  state.counters["list_heap_MiB"] = list_heap / rounds;
  state.SetLabel(verdict("table over raw read", table_ms / raw_ms, 3, "x"));
}
BENCHMARK(BM_KeptTriggerTableAtScale)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a first build's threads parse of each snippet, apart from the
// store: the summaries of 1,000 stored snippets and of their 2,000 files,
// as `fill_library` writes them.
void BM_SnippetAndFileSummaries(benchmark::State& state) {
  struct Stored {
    std::string snippet;
    std::vector<std::string> files;
  };
  static const std::vector<Stored> library = [] {
    std::mt19937 rng(42);
    std::vector<Stored> out;
    for (int i = 0; i < 1'000; ++i) {
      tvl_models::Snippet snippet;
      snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
      snippet.super_key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
      snippet.description = "Snippet number " + std::to_string(i);
      snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
      Stored stored;
      for (int f = 0; f < 2; ++f) {
        tvl_models::File file;
        file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
        file.super_key = snippet.key;
        file.filename = "file" + std::to_string(f) + (f == 0 ? ".txt" : ".md");
        file.content = bench_library::content_text(rng, i);
        file.env = "plain";
        file.abbr = "s" + std::to_string(i) + "_" + std::to_string(f);
        snippet.files.push_back(file.key);
        stored.files.push_back(file.serialize());
      }
      stored.snippet = snippet.serialize();
      out.push_back(std::move(stored));
    }
    return out;
  }();
  std::size_t kept = 0;
  for (auto _ : state) {
    for (const Stored& stored : library) {
      auto snippet = tvl_models::Snippet::summary_from_json(stored.snippet);
      kept += snippet ? snippet->files.size() : 0;
      for (const std::string& text : stored.files) {
        auto file = tvl_models::File::summary_from_json(text);
        kept += file ? file->abbr.size() : 0;
      }
    }
  }
  benchmark::DoNotOptimize(kept);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(library.size()));
}
BENCHMARK(BM_SnippetAndFileSummaries)->Unit(benchmark::kMicrosecond);

// The heap the library cache holds at each size, apart from what the
// trigger build makes of it: a fresh handle's first read of the library
// (a group that is not there, which reads nothing else) fills the cache
// with every record ("cache_MiB"); the first build after it adds the
// places of the snippets it walks and the list ("then_build_MiB").
void BM_LibraryCacheHeapAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  double cache = 0;
  double build = 0;
  for (auto _ : state) {
    reopen(lib);
    const double opened = bench_memory::heap_in_use_mib();
    (void)lib.db->get_group_all_snippets("group_id_absent");
    const double filled = bench_memory::heap_in_use_mib();
    (void)lib.db->reset_triggers();
    cache += filled - opened;
    build += bench_memory::heap_in_use_mib() - filled;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["cache_MiB"] = cache / rounds;
  state.counters["then_build_MiB"] = build / rounds;
}
BENCHMARK(BM_LibraryCacheHeapAtScale)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RebuildAfterOneEditAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  (void)lib.db->reset_triggers();
  const double mean_ms = rebuild_after_each_edit_ms(state, lib);
  state.counters["raw_scan_ms"] = raw_scan_ms(lib);
  state.SetLabel(verdict("a rebuild", mean_ms, 2, "ms"));
}
BENCHMARK(BM_RebuildAfterOneEditAtScale)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first search after an edit at each size.
void BM_FirstSearchAfterEditAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  (void)lib.db->search_snippets_with_files("number 12", std::nullopt);
  state.SetLabel(verdict("a search", first_search_after_each_edit_ms(state, lib), 10, "ms"));
}
BENCHMARK(BM_FirstSearchAfterEditAtScale)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first search of a handle just opened, after its first trigger build
// and the give-back that follows it, as the search window's first list
// meets them at start: the window's first 1,000 hits, read along the
// tree's order without making a view of the whole library; the store's
// pages left mapped after it.
void BM_FirstSearchOfAHandleAtScale(benchmark::State& state) {
  auto& lib = library_of(state.range(0));
  double search_ms = 0;
  double store_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reopen(lib);
    (void)lib.db->reset_triggers();
    (void)lib.db->release_read_memory();
    state.ResumeTiming();
    const auto start = Stopwatch::Clock::now();
    auto hits = lib.db->search_snippets_with_files("", std::nullopt, tvl_db::SearchWindow{.limit = 1'000});
    search_ms += std::chrono::duration<double, std::milli>(Stopwatch::Clock::now() - start).count();
    benchmark::DoNotOptimize(hits);
    store_mib += static_cast<double>(tvl_testing::resident_kib_of_mapped(lib.dir / "data.mdb")) / 1024.0;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["first_search_ms"] = search_ms / rounds;
  state.counters["store_pages_after_MiB"] = store_mib / rounds;
}
BENCHMARK(BM_FirstSearchOfAHandleAtScale)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first keystroke's search after searches stopped long enough for the
// library search to let its view go (a quiet of 100 ms here, 10 s in the
// program): the view made again, from the cache's entries, which stay, as
// a person meets it who searches again after a pause. Timed as the search
// panel's query asks: "number 12", the whole answer. With `opened`, a place
// to search opened that long before it (a person's reaction), making the
// view as it opens when `ahead`; with `filter`, the searches of another
// program instead.
void first_search_after_the_quiet(benchmark::State& state, std::chrono::milliseconds opened,
                                  bool ahead, const char* counter,
                                  const std::optional<tvl_models::SearchFilter>& filter = std::nullopt) {
  auto& lib = library_of(state.range(0));
  lib.db.reset();
  malloc_trim(0);
  tvl_db::OpenOptions options;
  options.search_view_quiet = std::chrono::milliseconds(100);
  lib.db = bench_store::open_keyless(lib.dir, options);
  (void)lib.db->reset_triggers();
  (void)lib.db->search_snippets_with_files("number 12", filter);
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (ahead) lib.db->prepare_search();
    std::this_thread::sleep_for(opened);
    state.ResumeTiming();
    timed.lap([&] {
      auto result = lib.db->search_snippets_with_files("number 12", filter);
      benchmark::DoNotOptimize(result);
    });
  }
  state.counters[counter] = timed.mean_ms();
  reopen(lib);
}

void BM_FirstSearchAfterTheQuietAtScale(benchmark::State& state) {
  first_search_after_the_quiet(state, std::chrono::milliseconds(0), false, "first_search_ms");
}
BENCHMARK(BM_FirstSearchAfterTheQuietAtScale)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same for the search the MCP server's `search_snippets` asks, of the
// descriptions and abbreviations ignoring case: its view is made without
// the files' contents.
void BM_FirstSearchOfNamesAfterTheQuietAtScale(benchmark::State& state) {
  first_search_after_the_quiet(state, std::chrono::milliseconds(0), false, "first_search_ms",
                               tvl_models::SearchFilter{.scope = {"description", "abbr"}, .ignore_case = true});
}
BENCHMARK(BM_FirstSearchOfNamesAfterTheQuietAtScale)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A place to search opens once the view was let go, and the person's first
// key comes a reaction later (150 ms): the time of that key's search, with
// the place making the view as it opens (Arg 1 = 1) or not (0, as before).
void BM_FirstKeyAfterTheSearchPlaceOpensAtScale(benchmark::State& state) {
  first_search_after_the_quiet(state, std::chrono::milliseconds(150), state.range(1) == 1,
                               "first_key_ms");
}
BENCHMARK(BM_FirstKeyAfterTheSearchPlaceOpensAtScale)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Arg 0 the size, Arg 1 the mode as in BM_SearchPerKeystroke, or 3: two
// letters that no text holds, ignoring case, as the first keys of a word
// typed (too short for the signatures: every field of every snippet is
// tested); the hits of `window`, copied out, or with `held` as the store
// holds them.
void search_at_scale(benchmark::State& state, const tvl_db::SearchWindow& window,
                     bool held = false, const std::vector<std::string>& scope = {}) {
  auto& db = *library_of(state.range(0)).db;
  tvl_models::SearchFilter filter;
  if (!scope.empty()) filter.scope = scope;
  const char* keyword = "number 12";
  if (state.range(1) == 1) {
    filter.ignore_case = true;
    keyword = "NUMBER 12";
  } else if (state.range(1) == 2) {
    filter.use_regex = true;
    keyword = "number 1[0-9]{2}$";
  } else if (state.range(1) == 3) {
    filter.ignore_case = true;
    keyword = "ZQ";
  }
  (void)db.search_snippets_with_files(keyword, filter, window);
  std::size_t found = 0;
  Stopwatch timed;
  for (auto _ : state) {
    timed.lap([&] {
      if (held) {
        auto result = db.search_hits(keyword, filter, window);
        found = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
      } else {
        auto result = db.search_snippets_with_files(keyword, filter, window);
        found = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
      }
    });
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetLabel(verdict("a search", timed.mean_ms(), state.range(0) <= 10'000 ? 2 : 10, "ms"));
}

// The whole answer.
void BM_SearchPerKeystrokeAtScale(benchmark::State& state) { search_at_scale(state, {}); }
BENCHMARK(BM_SearchPerKeystrokeAtScale)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The whole answer of a search of the descriptions, file names and
// abbreviations alone, as another program may ask one (modes 0 to 2): its
// view is made without the files' contents, the trigger list built first
// as the program builds it at start. Run apart from the rows above, whose
// view of the contents would serve it.
void BM_SearchNamesPerKeystrokeAtScale(benchmark::State& state) {
  (void)library_of(state.range(0)).db->reset_triggers();
  search_at_scale(state, {}, false, {"description", "filename", "abbr"});
}
BENCHMARK(BM_SearchNamesPerKeystrokeAtScale)
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The whole answer as the hits the store holds, for a caller that reads
// each once.
void BM_SearchHitsAtScale(benchmark::State& state) { search_at_scale(state, {}, true); }
BENCHMARK(BM_SearchHitsAtScale)
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The first window of hits, as the search page asks for them: 500.
void BM_SearchFirstWindowAtScale(benchmark::State& state) {
  search_at_scale(state, {.offset = 0, .limit = 500});
}
BENCHMARK(BM_SearchFirstWindowAtScale)
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
