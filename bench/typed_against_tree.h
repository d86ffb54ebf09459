#pragma once

// The shared runs of the record-reading benchmarks: a typed reader against
// building a nlohmann tree of the same stored texts. The typed reader is
// meant to be at least ten times faster; `typed_against_tree` runs both in
// one run, interleaved, and reports the ratio and the microseconds of each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace bench {

template <class Record>
void typed_read(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto record = Record::from_json(text);
      benchmark::DoNotOptimize(record);
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

inline void tree_parse(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto tree = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(tree);
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The typed read against the tree parse, interleaved: `batches` short
// batches a run, each timing `typed(b)` (`typed_reads` reads) and `tree(b)`
// (`tree_reads` reads of the same texts) back to back. Two long blocks one
// after the other put a change of the machine's load on one side only; here
// it falls on both sides of a batch alike. Each batch starts with the caches
// and the allocator as the other side left them, so the two sides' batches
// should last about as long: a side whose batch is ten times shorter pays
// that start ten times as much a read. Which side goes first alternates, and
// each two batches in a row, one of each order, give one ratio of the
// microseconds a read, so that neither side gains from the texts or the
// allocator the other one left warm. Reports the median of those ratios and
// the median microseconds a read of each side.
template <class Typed, class Tree>
void interleaved_against_tree(benchmark::State& state, std::size_t batches, std::size_t typed_reads,
                              std::size_t tree_reads, Typed&& typed, Tree&& tree) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> typed_us;
  std::vector<double> tree_us;
  // The microseconds a read of one batch.
  const auto time = [](auto&& run, std::size_t b, std::size_t reads) {
    const auto start = Clock::now();
    run(b);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(reads);
  };
  for (auto _ : state) {
    for (std::size_t b = 0; b < batches; ++b) {
      if (typed_us.size() % 2 == 0) {
        typed_us.push_back(time(typed, b, typed_reads));
        tree_us.push_back(time(tree, b, tree_reads));
      } else {
        tree_us.push_back(time(tree, b, tree_reads));
        typed_us.push_back(time(typed, b, typed_reads));
      }
    }
  }
  std::vector<double> ratios;
  for (std::size_t k = 0; k + 1 < typed_us.size(); k += 2) {
    ratios.push_back((tree_us[k] + tree_us[k + 1]) / (typed_us[k] + typed_us[k + 1]));
  }
  const auto median = [](std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  };
  const double ratio = median(ratios);
  state.counters["typed_us"] = median(typed_us);
  state.counters["tree_us"] = median(tree_us);
  state.counters["tree_over_typed"] = ratio;
  state.SetLabel(ratio >= 10.0 ? "median of interleaved batches: typed reader at least 10x faster"
                               : "median of interleaved batches: typed reader under 10x: too slow");
}

// Both on the same texts, interleaved in batches of 200 texts.
template <class Record>
void typed_against_tree(benchmark::State& state, const std::vector<std::string>& texts) {
  constexpr std::size_t kBatch = 200;
  const std::size_t batches = (texts.size() + kBatch - 1) / kBatch;
  const auto slice = [&](std::size_t b) {
    const std::size_t first = b * kBatch;
    return std::span<const std::string>(texts).subspan(first,
                                                       std::min(kBatch, texts.size() - first));
  };
  interleaved_against_tree(
      state, batches, kBatch, kBatch,
      [&](std::size_t b) {
        for (const std::string& text : slice(b)) {
          auto record = Record::from_json(text);
          benchmark::DoNotOptimize(record);
        }
      },
      [&](std::size_t b) {
        for (const std::string& text : slice(b)) {
          auto parsed = nlohmann::json::parse(text);
          benchmark::DoNotOptimize(parsed);
        }
      });
}

}  // namespace bench
