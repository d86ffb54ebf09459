// Reading and writing a realistic stored settings record (7 skills, 5 AI
// providers, 11 image hosts, 3 MCP servers; about 16 KB) with the typed
// reader and writer, against building a nlohmann tree of the same text. The
// typed read is meant to be at least ten times faster than the tree parse;
// `ReadAgainstTree` reports the ratio (the median of interleaved batches) and
// the microseconds of each. Both read the record as the store hands it over,
// laid out for the typed reader (`json::PaddedText`); `TypedReadPlain` reads
// the same text given plainly, which the reader copies first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "realistic_settings.h"
#include "tvl_models/config.h"
#include "tvl_models/json/padded_text.h"
#include "typed_against_tree.h"

namespace {

using bench_settings::realistic_settings;
using tvl_models::Config;
using tvl_models::json::PaddedText;

const PaddedText& stored_text() {
  static const PaddedText text(realistic_settings().serialize());
  return text;
}

template <class Text>
void typed_read(benchmark::State& state, const Text& text) {
  for (auto _ : state) {
    auto config = Config::from_json(text);
    if (!config) state.SkipWithError(config.error().text().c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_text().size()));
}

void TypedRead(benchmark::State& state) { typed_read(state, stored_text()); }
BENCHMARK(TypedRead)->Unit(benchmark::kMicrosecond);

void TypedReadPlain(benchmark::State& state) {
  const std::string text(stored_text().view());
  typed_read(state, text);
}
BENCHMARK(TypedReadPlain)->Unit(benchmark::kMicrosecond);

void TypedWrite(benchmark::State& state) {
  const Config config = realistic_settings();
  for (auto _ : state) {
    auto text = config.serialize();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_text().size()));
}
BENCHMARK(TypedWrite)->Unit(benchmark::kMicrosecond);

void TreeParse(benchmark::State& state) {
  const std::string_view text = stored_text().view();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TreeParse)->Unit(benchmark::kMicrosecond);

// Both in the same run on the same text, interleaved in batches of about
// four milliseconds each: 200 typed reads, 20 tree parses (see
// `bench::interleaved_against_tree`).
void ReadAgainstTree(benchmark::State& state) {
  constexpr std::size_t kTypedReads = 200;
  constexpr std::size_t kTreeReads = 20;
  const PaddedText& text = stored_text();
  bench::interleaved_against_tree(
      state, 100, kTypedReads, kTreeReads,
      [&](std::size_t) {
        for (std::size_t i = 0; i < kTypedReads; ++i) {
          auto config = Config::from_json(text);
          benchmark::DoNotOptimize(config);
        }
      },
      [&](std::size_t) {
        for (std::size_t i = 0; i < kTreeReads; ++i) {
          auto parsed = nlohmann::json::parse(text.view());
          benchmark::DoNotOptimize(parsed);
        }
      });
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ReadAgainstTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
