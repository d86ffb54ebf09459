// The snippet library at a heavy user's scale: 1,000 groups, 10,000
// snippets and 20,000 files on a real store. Targets: the trigger list read
// under 1 µs (it is read on every key event); a rebuild after one edit, and
// the first search after it, within 10 ms; a library search per keystroke
// within 2 ms for text (either case) and 10 ms for a regular expression.
// Each figure's target is printed beside it.

#include <benchmark/benchmark.h>

#include <string>

#include "library_data.h"
#include "tvl_db/database.h"

namespace {

using bench_library::Library;

Library& library() {
  static Library lib;
  return lib;
}

void BM_GetTriggers(benchmark::State& state) {
  auto& db = *library().db;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto list = db.get_triggers();
    benchmark::DoNotOptimize(list);
    entries = list->size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_GetTriggers)->ThreadRange(1, 4);

void BM_RebuildTriggersAfterOneEdit(benchmark::State& state) {
  auto& lib = library();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_snippet_description(lib.some_snippet, "edited " + std::to_string(n++));
    state.ResumeTiming();
    auto list = lib.db->reset_triggers();
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel("target <= 10 ms");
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
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_group_description(group, "edited " + std::to_string(n++));
    state.ResumeTiming();
    measure(*lib.db);
  }
  state.SetLabel("target <= 10 ms");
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
  state.SetLabel("substring, target <= 2 ms");
  switch (state.range(0)) {
    case 1:
      filter.ignore_case = true;
      keyword = "NUMBER 12";
      state.SetLabel("ignoring case, target <= 2 ms");
      break;
    case 2:
      filter.use_regex = true;
      keyword = "number 1[0-9]{2}$";
      state.SetLabel("regular expression, target <= 10 ms");
      break;
    default:
      break;
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto result = db.search_snippets_with_files(keyword, filter);
    found = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_SearchPerKeystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The first search after an edit: the view of the library is made again.
void BM_FirstSearchAfterEdit(benchmark::State& state) {
  auto& lib = library();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)lib.db->update_snippet_description(lib.some_snippet, "edited " + std::to_string(n++));
    state.ResumeTiming();
    auto result = lib.db->search_snippets_with_files("number 12", std::nullopt);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel("target <= 10 ms");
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

}  // namespace
