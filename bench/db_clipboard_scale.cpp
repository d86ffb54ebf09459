// The clipboard history window's calls on a long history: 10,000 and
// 100,000 entries (text, images and file lists, values of 1 to 10 KB) on a
// real store with its search index. Figures: the first page, the page at
// offset 5,000, a search for a word most entries hold, the count of that
// search, the clean-up down to 500 entries and the clear (each on a fresh
// copy of the store), with the flushes of each clean-up and clear (one).
// Targets at 100,000: a page under 5 ms, a search under 20 ms.
//
// The index built on a store just opened, as start-up builds it, beside a
// plain read of the same records (every "clipboard:" pair copied out of
// the store) in the same run, and the moment in that build from which it
// answers. Target at 100,000: ready within 200 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "live_allocations.h"
#include "memory.h"
#include "temp_store.h"
#include "tvl_db/clipboard_index.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/record_key.h"

namespace {

namespace fs = std::filesystem;
using tvl_models::ClipboardItem;
using tvl_models::ClipboardItemType;

constexpr std::size_t kPage = 100;
constexpr std::uint32_t kKeep = 500;
// A word in nearly every text entry, as a user's everyday vocabulary is.
constexpr const char* kCommonWord = "meeting";

// An entry's value of `size` bytes: prose for text, a data URL for an
// image, one path a line for a file list.
class ValueMaker {
 public:
  ValueMaker() : rng_(7) {
    const char* syllables[] = {"ka", "lo", "mi", "ren", "tor", "vex", "qua", "zin", "del", "par"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
    for (int i = 0; i < 3'000; ++i) {
      rare_.push_back(std::string(syllables[pick(rng_)]) + syllables[pick(rng_)] +
                      syllables[pick(rng_)]);
    }
  }

  std::size_t size() { return std::uniform_int_distribution<std::size_t>(1'024, 10'240)(rng_); }

  std::string text(std::size_t size) {
    static const char* common[] = {"the",     "invoice", "for",     "March",    "payment",
                                   "meeting", "notes",   "project", "deadline", "review",
                                   "send",    "update",  "team",    "release",  "build"};
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<std::size_t> common_word(0, std::size(common) - 1);
    std::uniform_int_distribution<std::size_t> rare_word(0, rare_.size() - 1);
    std::string out;
    while (out.size() < size) {
      if (!out.empty()) out += ' ';
      out += kind(rng_) < 6 ? common[common_word(rng_)] : rare_[rare_word(rng_)];
    }
    return out;
  }

  std::string image(std::size_t size) {
    std::string out = "data:image/png;base64,iVBORw0KGgo";
    std::uniform_int_distribution<int> letter(0, 25);
    while (out.size() < size) out += static_cast<char>('A' + letter(rng_));
    return out;
  }

  std::string files(std::size_t size) {
    std::uniform_int_distribution<std::size_t> rare_word(0, rare_.size() - 1);
    std::string out;
    while (out.size() < size) {
      if (!out.empty()) out += '\n';
      out +=
          "/home/user/Documents/" + rare_[rare_word(rng_)] + "/" + rare_[rare_word(rng_)] + ".pdf";
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> rare_;
};

// A closed store of `count` entries, one a minute, newest last: seven in
// ten text, two in ten images, one in ten file lists; one in a hundred a
// favourite, one in twenty with a note. Built once per size and copied for
// the benchmarks that change it.
class Template {
 public:
  explicit Template(int count)
      : dir_(fs::temp_directory_path() /
             ("tavrel-bench-clipboard-scale-" + tvl_models::new_uuid())) {
    fs::create_directories(dir_);
    auto db = bench_store::open_keyless(dir_);
    ValueMaker values;
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    std::vector<tvl_db::KeyWrite> writes;
    for (int i = 0; i < count; ++i) {
      const std::string id = "clip_" + tvl_models::new_uuid();
      const std::size_t size = values.size();
      const int kind = i % 10;
      ClipboardItem item =
          kind < 7   ? ClipboardItem::make(id, ClipboardItemType::kText, values.text(size))
          : kind < 9 ? ClipboardItem::make(id, ClipboardItemType::kImage, values.image(size))
                     : ClipboardItem::make(id, ClipboardItemType::kFiles, values.files(size));
      if (i % 20 == 0) item.note = values.text(40);
      item.favorite = i % 100 == 0;
      item.create_time = start + std::chrono::minutes(i);
      writes.push_back({"clipboard:" + id, item.serialize()});
      writes.push_back({"clipboard_hash:" + item.hash, id});
      if (writes.size() >= 4'000) {
        db->apply(writes).value();
        writes.clear();
      }
    }
    db->apply(writes).value();
    // As the program's first start does, which leaves the store's order
    // table current for the starts after it.
    db->rebuild_clipboard_index().value();
    db->flush().value();
  }
  ~Template() { fs::remove_all(dir_); }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

Template& template_of(int count) {
  static std::map<int, std::unique_ptr<Template>> templates;
  auto& slot = templates[count];
  if (!slot) slot = std::make_unique<Template>(count);
  return *slot;
}

// The template opened with its index ready, as the window finds the store
// after start-up; shared by the benchmarks that only read.
tvl_db::Database& reader_of(int count) {
  static std::map<int, std::unique_ptr<tvl_db::Database>> readers;
  auto& slot = readers[count];
  if (!slot) {
    slot = bench_store::open_keyless(template_of(count).dir());
    slot->rebuild_clipboard_index().value();
  }
  return *slot;
}

// Times `read` on the shared store of the benchmark's size; `read`
// answers the figure reported as `counter` (items answered or counted).
template <typename Read>
void on_shared_store(benchmark::State& state, const char* counter, Read read) {
  const tvl_db::Database& db = reader_of(static_cast<int>(state.range(0)));
  std::size_t answered = 0;
  for (auto _ : state) {
    answered = read(db);
    benchmark::DoNotOptimize(answered);
  }
  state.counters[counter] = static_cast<double>(answered);
}

void BM_FirstPage(benchmark::State& state) {
  on_shared_store(state, "page", [](const tvl_db::Database& db) {
    return db.get_clipboard_history(kPage, 0, std::nullopt, false).value().size();
  });
}
BENCHMARK(BM_FirstPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PageAtOffset5000(benchmark::State& state) {
  on_shared_store(state, "page", [](const tvl_db::Database& db) {
    return db.get_clipboard_history(kPage, 5'000, std::nullopt, false).value().size();
  });
}
BENCHMARK(BM_PageAtOffset5000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_SearchCommonWord(benchmark::State& state) {
  on_shared_store(state, "page", [](const tvl_db::Database& db) {
    return db.search_clipboard_history(kCommonWord, 50, 0).value().size();
  });
}
BENCHMARK(BM_SearchCommonWord)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_CountWithQuery(benchmark::State& state) {
  on_shared_store(state, "matches", [](const tvl_db::Database& db) {
    return db.get_clipboard_count(std::nullopt, false, std::string(kCommonWord)).value();
  });
}
BENCHMARK(BM_CountWithQuery)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Runs `change` on a fresh copy of the template, with its index ready;
// only the change is timed. Reports what it removed and the flushes it
// made per run.
template <typename Change>
void on_fresh_copy(benchmark::State& state, Change change) {
  const Template& source = template_of(static_cast<int>(state.range(0)));
  std::uint32_t removed = 0;
  int flushes = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = source.dir().string() + "-copy";
    fs::remove_all(copy);
    fs::copy(source.dir(), copy, fs::copy_options::recursive);
    auto db = bench_store::open_keyless(copy);
    db->rebuild_clipboard_index().value();
    int made = 0;
    tvl_db::Subscription counted = db->on_flush([&made] { ++made; });
    state.ResumeTiming();
    removed = change(*db);
    state.PauseTiming();
    flushes += made;
    ++runs;
    counted.reset();
    db.reset();
    fs::remove_all(copy);
    state.ResumeTiming();
  }
  state.counters["removed"] = removed;
  state.counters["flushes_per_run"] = runs == 0 ? 0.0 : static_cast<double>(flushes) / runs;
}

void BM_CleanupTo500(benchmark::State& state) {
  on_fresh_copy(
      state, [](tvl_db::Database& db) { return db.cleanup_clipboard_history(kKeep, 0).value(); });
}
BENCHMARK(BM_CleanupTo500)->Arg(10'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Clear(benchmark::State& state) {
  on_fresh_copy(state, [](tvl_db::Database& db) { return db.clear_clipboard_history().value(); });
}
BENCHMARK(BM_Clear)->Arg(10'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IndexReady(benchmark::State& state) {
  const Template& source = template_of(static_cast<int>(state.range(0)));
  std::uint32_t documents = 0;
  double scan_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = bench_store::open_keyless(source.dir());
    const auto scan_start = std::chrono::steady_clock::now();
    const auto pairs = db->scan_prefix(tvl_models::kClipboardKeyPrefix).value();
    scan_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - scan_start).count();
    benchmark::DoNotOptimize(pairs.size());
    state.ResumeTiming();
    documents = db->rebuild_clipboard_index().value();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["documents"] = documents;
  state.counters["raw_scan_ms"] = scan_ms;
  state.SetLabel("target at 100,000: <= 200 ms");
}
BENCHMARK(BM_IndexReady)->Arg(10'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same build as start-up runs it, timed to the moment the index is
// ready (the ordered list in from the store's order table: pages, counts
// and the clean-up answered through it) while the records' texts are still
// read and then the words filed, newest first. Also: when the texts are in
// (a search answered from then on; one made before waits for it), the
// whole build, and a search for the common word made at that moment, when
// every item is still tested by its own words. And what the finished
// index holds: its bytes and its blocks on the heap.
void BM_IndexUsable(benchmark::State& state) {
  const Template& source = template_of(static_cast<int>(state.range(0)));
  double filed_ms = 0;
  double search_ms = 0;
  double searchable_ms = 0;
  double held_mib = 0;
  std::int64_t held_blocks = 0;
  for (auto _ : state) {
    auto db = bench_store::open_keyless(source.dir());
    const double heap_before = bench_memory::heap_in_use_mib();
    const std::int64_t blocks_before = bench_allocations::live_count();
    tvl_db::ClipboardIndex index;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ready;
    tvl_db::ClipboardIndex::BuildSteps steps;
    steps.on_ready = [&] { ready = std::chrono::steady_clock::now(); };
    steps.after_step = [&](std::size_t filed, std::size_t) {
      if (filed != 0) return;
      const auto asked = std::chrono::steady_clock::now();
      searchable_ms = std::chrono::duration<double, std::milli>(asked - start).count();
      benchmark::DoNotOptimize(index.search(kCommonWord, 50).value().size());
      search_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    };
    index.rebuild(*db, steps).value();
    const auto end = std::chrono::steady_clock::now();
    held_mib = bench_memory::heap_in_use_mib() - heap_before;
    held_blocks = bench_allocations::live_count() - blocks_before;
    state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
    // The search made at the start is the build's time too, but not the list's.
    filed_ms = std::chrono::duration<double, std::milli>(end - start).count() - search_ms;
  }
  state.counters["searchable_ms"] = searchable_ms;
  state.counters["whole_build_ms"] = filed_ms;
  state.counters["search_at_start_ms"] = search_ms;
  state.counters["index_heap_MiB"] = held_mib;
  state.counters["index_blocks"] = static_cast<double>(held_blocks);
  state.SetLabel("target at 100,000: <= 200 ms");
}
BENCHMARK(BM_IndexUsable)->Arg(10'000)->Arg(100'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a restore does to the index once the store holds the document's
// history: every item put in whole (`replace`, the restore's way), beside
// the index cleared and each item upserted in turn, as a restore did it
// before, on the same items in the same run (second argument 0: one by
// one, 1: whole).
void BM_RestoreIndex(benchmark::State& state) {
  const Template& source = template_of(static_cast<int>(state.range(0)));
  std::vector<tvl_db::ClipboardIndex::Document> documents;
  {
    auto db = bench_store::open_keyless(source.dir());
    const auto pairs = db->scan_prefix(tvl_models::kClipboardKeyPrefix).value();
    for (const auto& [key, value] : pairs) {
      auto item = ClipboardItem::from_json(value).value();
      documents.push_back({item.id, item.group == tvl_models::ClipboardGroup::kText ? item.search : std::string(),
                           item.note, std::string(tvl_models::to_string(item.group)), item.favorite,
                           item.create_time});
    }
  }
  const bool whole = state.range(1) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    tvl_db::ClipboardIndex index;
    for (const auto& d : documents) {
      index.upsert(d.id, d.text, d.note, d.group, d.favorite, d.create_time).value();
    }
    auto given = documents;
    state.ResumeTiming();
    if (whole) {
      index.replace(std::move(given));
    } else {
      index.clear().value();
      for (const auto& d : given) index.upsert(d.id, d.text, d.note, d.group, d.favorite, d.create_time).value();
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(index.get_count(std::nullopt, false));
    state.ResumeTiming();
  }
  state.SetLabel(whole ? "whole" : "one by one");
}
BENCHMARK(BM_RestoreIndex)
    ->Args({50'000, 0})
    ->Args({50'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
