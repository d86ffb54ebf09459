// Reading stored `File` records: the typed reader against building a
// nlohmann tree of the same text. The typed reader is meant to be at least
// ten times faster; the `TypedAgainstTree` run reports the ratio.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tvl_models/file.h"
#include "typed_against_tree.h"

namespace {

// 10,000 stored files with contents of 200 bytes to 20 KB: prose with line
// breaks, quotes, tabs and non-ASCII text, as snippets hold.
const std::vector<std::string>& stored_files() {
  static const std::vector<std::string> texts = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> length(200, 20'000);
    const std::string words[] = {"Dear ", "team",    ", ",        "thanks ", "for ",
                                 "the ",  "update",  ".\n",       "\t",      "\"quoted\" ",
                                 "café ", "日本語 ", "{{date}} ", "—",       "\\path "};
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
  bench::typed_read<tvl_models::File>(state, stored_files());
}
BENCHMARK(TypedRead)->Unit(benchmark::kMillisecond);

void TreeParse(benchmark::State& state) {
  bench::tree_parse(state, stored_files());
}
BENCHMARK(TreeParse)->Unit(benchmark::kMillisecond);

void TypedAgainstTree(benchmark::State& state) {
  bench::typed_against_tree<tvl_models::File>(state, stored_files());
}
BENCHMARK(TypedAgainstTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
