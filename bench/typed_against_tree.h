#pragma once

// The shared runs of the record-reading benchmarks: a typed reader against
// building a nlohmann tree of the same stored texts. The typed reader is
// meant to be at least ten times faster; `typed_against_tree` runs both in
// one run and reports the ratio and the milliseconds of each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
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

// Both in the same run, one after the other on the same texts.
template <class Record>
void typed_against_tree(benchmark::State& state, const std::vector<std::string>& texts) {
  using Clock = std::chrono::steady_clock;
  Clock::duration typed{};
  Clock::duration tree{};
  for (auto _ : state) {
    auto start = Clock::now();
    for (const std::string& text : texts) {
      auto record = Record::from_json(text);
      benchmark::DoNotOptimize(record);
    }
    typed += Clock::now() - start;
    start = Clock::now();
    for (const std::string& text : texts) {
      auto parsed = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
    tree += Clock::now() - start;
  }
  const double ratio =
      std::chrono::duration<double>(tree).count() / std::chrono::duration<double>(typed).count();
  const auto per_run = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["typed_ms"] = per_run(typed);
  state.counters["tree_ms"] = per_run(tree);
  state.counters["tree_over_typed"] = ratio;
  state.SetLabel(ratio >= 10.0 ? "typed reader at least 10x faster"
                               : "typed reader under 10x: too slow");
}

}  // namespace bench
