// The clipboard history at a heavy user's scale: 10,000 items on a real
// store. Figures: one copy recorded (insert and flush), and a search of the
// index with one, two and three words (target under 2 ms: it runs on every
// keystroke in the history window); also the search as the window asks for
// it (a page of 20 items read from the store) and the first keystroke of a
// query, a single letter that is part of most words; and building the index
// from the store.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tvl_db/clipboard_index.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/record_key.h"

namespace {

using tvl_models::ClipboardItem;
using tvl_models::ClipboardItemType;

constexpr int kItems = 10'000;

// Text as people copy it: common words, names and made-up words (some
// thousands of distinct ones), numbers, links, now and then Chinese text.
class TextMaker {
 public:
  TextMaker() : rng_(11) {
    const char* syllables[] = {"ka",  "lo",  "mi",  "ren", "tor", "vex", "qua", "zin", "del",
                               "par", "sor", "ith", "eng", "ul",  "bra", "nov", "ced", "yal"};
    std::uniform_int_distribution<int> parts(2, 4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
    for (int i = 0; i < 4'000; ++i) {
      std::string word;
      for (int n = parts(rng_); n > 0; --n) word += syllables[pick(rng_)];
      rare_.push_back(word);
    }
  }

  std::string text() {
    static const char* common[] = {
        "the",      "invoice",  "for",     "March", "payment", "meeting", "notes",   "project",
        "deadline", "Please",   "review",  "and",   "send",    "update",  "address", "thanks",
        "team",     "schedule", "release", "build", "error",   "config",  "server",  "password"};
    static const char* chinese[] = {"今天的会议记录", "项目进度更新", "请查收附件", "发票已开具"};
    std::uniform_int_distribution<int> length(3, 40);
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<std::size_t> common_word(0, std::size(common) - 1);
    std::uniform_int_distribution<std::size_t> rare_word(0, rare_.size() - 1);
    std::uniform_int_distribution<int> number(0, 999'999);
    std::string out;
    for (int n = length(rng_); n > 0; --n) {
      if (!out.empty()) out += ' ';
      const int k = kind(rng_);
      if (k < 11) {
        out += common[common_word(rng_)];
      } else if (k < 16) {
        out += rare_[rare_word(rng_)];
      } else if (k < 18) {
        out += std::to_string(number(rng_));
      } else if (k < 19) {
        out += "https://example.com/" + rare_[rare_word(rng_)] + "/" + std::to_string(number(rng_));
      } else {
        out += chinese[number(rng_) % std::size(chinese)];
      }
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> rare_;
};

// A store holding 10,000 items, most of them text, one in ten a screenshot
// with a note now and then, with the index built.
struct History {
  std::filesystem::path dir;
  std::unique_ptr<tvl_db::Database> db;
  TextMaker texts;

  History() {
    dir = std::filesystem::temp_directory_path() /
          ("tavrel-bench-clipboard-" + tvl_models::new_uuid());
    std::filesystem::create_directories(dir);
    db = std::move(tvl_db::Database::open(dir.string()).value());
    const auto start = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
    std::vector<tvl_db::KeyWrite> writes;
    for (int i = 0; i < kItems; ++i) {
      const std::string id = "clip_" + tvl_models::new_uuid();
      ClipboardItem item =
          i % 10 == 0
              ? ClipboardItem::make(id, ClipboardItemType::kImage,
                                    "/home/user/captures/shot_" + std::to_string(i) + ".png")
              : ClipboardItem::make(id, ClipboardItemType::kText, texts.text());
      if (i % 30 == 0) item.note = texts.text().substr(0, 40);
      item.create_time = start + std::chrono::minutes(i * 7);
      writes.push_back({"clipboard:" + id, item.serialize()});
      writes.push_back({"clipboard_hash:" + item.hash, id});
    }
    db->apply(writes).value();
    db->flush().value();
    db->rebuild_clipboard_index().value();
  }
  ~History() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

History& shared_history() {
  static History history;
  return history;
}

void BM_InsertWithFlush(benchmark::State& state) {
  History history;  // its own store: the inserts grow it
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClipboardItem item =
        ClipboardItem::make("clip_" + tvl_models::new_uuid(), ClipboardItemType::kText,
                            history.texts.text() + " #" + std::to_string(n++));
    state.ResumeTiming();
    history.db->insert_clipboard_item(item).value();
  }
  state.counters["items"] = static_cast<double>(kItems + n);
}
BENCHMARK(BM_InsertWithFlush)->Unit(benchmark::kMicrosecond);

// Building the index from the store, as start-up does once after ready.
void BM_IndexRebuild(benchmark::State& state) {
  auto& db = *shared_history().db;
  std::uint32_t built = 0;
  for (auto _ : state) {
    tvl_db::ClipboardIndex index;
    built = index.rebuild(db).value();
    benchmark::DoNotOptimize(index);
  }
  state.counters["items"] = built;
}
BENCHMARK(BM_IndexRebuild)->Unit(benchmark::kMillisecond);

const char* const kQueries[] = {"invoice", "invoice march", "invoice march pay"};

void BM_IndexSearch(benchmark::State& state) {
  static tvl_db::ClipboardIndex index;
  static const std::uint32_t built = index.rebuild(*shared_history().db).value();
  const char* query = kQueries[state.range(0) - 1];
  std::size_t found = 0;
  for (auto _ : state) {
    auto ids = index.search(query, 500).value();
    found = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.SetLabel(query);
  state.counters["matches"] = static_cast<double>(found);
  state.counters["items"] = built;
}
BENCHMARK(BM_IndexSearch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

void BM_IndexSearchOneLetter(benchmark::State& state) {
  static tvl_db::ClipboardIndex index;
  static const std::uint32_t built = index.rebuild(*shared_history().db).value();
  std::size_t found = 0;
  for (auto _ : state) {
    auto ids = index.search("e", 500).value();
    found = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.counters["items"] = built;
}
BENCHMARK(BM_IndexSearchOneLetter)->Unit(benchmark::kMicrosecond);

void BM_HistorySearchPage(benchmark::State& state) {
  auto& db = *shared_history().db;
  const char* query = kQueries[state.range(0) - 1];
  std::size_t found = 0;
  for (auto _ : state) {
    auto items = db.search_clipboard_history(query, 20, 0).value();
    found = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.SetLabel(query);
  state.counters["page"] = static_cast<double>(found);
}
BENCHMARK(BM_HistorySearchPage)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
