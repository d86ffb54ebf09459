// Backup, restore and merge import of the library at a heavy user's scale
// (10,000 snippets, 20,000 files), with the peak memory each one takes.
// Each runs a few times only: one run is seconds of work.

#include <benchmark/benchmark.h>

#include <string>

#include "library_data.h"
#include "memory.h"
#include "tvl_db/database.h"

namespace {

using bench_library::Library;

Library& library() {
  static Library lib;
  return lib;
}

const std::string& document() {
  static const std::string doc = library().db->backup().value();
  return doc;
}

using bench_memory::peak_mib;
using bench_memory::reset_peak;
using bench_memory::resident_mib;

void report_memory(benchmark::State& state, double before) {
  state.counters["peak_MiB"] = peak_mib();
  state.counters["peak_over_start_MiB"] = peak_mib() - before;
  state.counters["doc_MiB"] = static_cast<double>(document().size()) / (1024.0 * 1024.0);
}

void BM_Backup(benchmark::State& state) {
  auto& db = *library().db;
  (void)document();
  reset_peak();
  const double before = resident_mib();
  for (auto _ : state) {
    auto doc = db.backup();
    benchmark::DoNotOptimize(doc);
  }
  report_memory(state, before);
}
BENCHMARK(BM_Backup)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// Restores `doc` in the current account at each step, with the memory it
// took.
void restore_each(benchmark::State& state, tvl_db::Database& db, const std::string& doc) {
  reset_peak();
  const double before = resident_mib();
  for (auto _ : state) {
    auto done = db.restore(doc);
    if (!done) state.SkipWithError(done.error().text().c_str());
  }
  report_memory(state, before);
}

void BM_Restore(benchmark::State& state) { restore_each(state, *library().db, document()); }
BENCHMARK(BM_Restore)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// A restore in another account, beside the heavy library, which stays:
// what reading that library to keep it costs a restore of a small one.
void BM_RestoreBesideAnotherLibrary(benchmark::State& state) {
  auto& db = *library().db;
  (void)document();
  const std::string was = db.get_user_id();
  db.set_user_id("webdav");
  if (auto root = db.create_root_group(); !root) state.SkipWithError(root.error().text().c_str());
  restore_each(state, db, db.backup().value());
  db.set_user_id(was);
}
BENCHMARK(BM_RestoreBesideAnotherLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Each run adds a copy of the library to one of the original size.
void BM_MergeImport(benchmark::State& state) {
  auto& db = *library().db;
  const std::string& doc = document();
  double before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)db.restore(doc);
    reset_peak();
    before = resident_mib();
    state.ResumeTiming();
    auto result = db.import_backup(doc, false);
    if (!result) state.SkipWithError(result.error().text().c_str());
  }
  report_memory(state, before);
}
BENCHMARK(BM_MergeImport)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
