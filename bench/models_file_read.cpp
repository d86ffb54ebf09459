// Reading stored `File` records: the typed reader against building a
// nlohmann tree of the same text. The typed reader is meant to be at least
// five times faster; the `TypedAgainstTree` run reports the ratio.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tvl_models/file.h"

namespace {

// 10,000 stored files with contents of 200 bytes to 20 KB: prose with line
// breaks, quotes, tabs and non-ASCII text, as snippets hold.
const std::vector<std::string>& stored_files() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> length(200, 20'000);
    const std::string words[] = {"Dear ", "team", ", ", "thanks ", "for ", "the ", "update", ".\n",
                                 "\t", "\"quoted\" ", "café ", "日本語 ", "{{date}} ", "—", "\\path "};
    std::vector<std::string> out;
    out.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      tvl_models::File file;
      file.key = "file_id_" + std::to_string(i);
      file.super_key = "snippet_id_" + std::to_string(i / 2);
      file.filename = "note" + std::to_string(i) + ".md";
      file.language = "markdown";
      file.env = "plain";
      file.abbr = ";n" + std::to_string(i);
      file.voice_alias = {"note " + std::to_string(i)};
      const std::size_t size = length(rng);
      while (file.content.size() < size) file.content += words[rng() % std::size(words)];
      out.push_back(file.serialize());
    }
    return out;
  }();
  return texts;
}

void TypedRead(benchmark::State& state) {
  const auto& texts = stored_files();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto file = tvl_models::File::from_json(text);
      benchmark::DoNotOptimize(file);
      bytes += text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(TypedRead)->Unit(benchmark::kMillisecond);

void TreeParse(benchmark::State& state) {
  const auto& texts = stored_files();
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
BENCHMARK(TreeParse)->Unit(benchmark::kMillisecond);

// Both in the same run, one after the other on the same texts.
void TypedAgainstTree(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& texts = stored_files();
  Clock::duration typed{};
  Clock::duration tree{};
  for (auto _ : state) {
    auto start = Clock::now();
    for (const std::string& text : texts) {
      auto file = tvl_models::File::from_json(text);
      benchmark::DoNotOptimize(file);
    }
    typed += Clock::now() - start;
    start = Clock::now();
    for (const std::string& text : texts) {
      auto parsed = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
    tree += Clock::now() - start;
  }
  const double ratio = std::chrono::duration<double>(tree).count() /
                       std::chrono::duration<double>(typed).count();
  state.counters["typed_ms"] =
      std::chrono::duration<double, std::milli>(typed).count() / static_cast<double>(state.iterations());
  state.counters["tree_ms"] =
      std::chrono::duration<double, std::milli>(tree).count() / static_cast<double>(state.iterations());
  state.counters["tree_over_typed"] = ratio;
  state.SetLabel(ratio >= 5.0 ? "typed reader at least 5x faster" : "typed reader under 5x: too slow");
}
BENCHMARK(TypedAgainstTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
