// Reading stored clipboard history entries from their bytes: the typed reader
// against building a nlohmann tree of the same bytes. The typed reader is
// meant to be at least ten times faster; `TypedAgainstTree` runs both in
// one run and reports the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "tvl_models/clipboard_item.h"
#include "typed_against_tree.h"

namespace {

// 10,000 stored entries as the history holds them: mostly text copied from
// anywhere (a word to a few pages, with line breaks, quotes, tabs and
// non-ASCII text), some links and colours, and screenshots with their size,
// position and file path.
const std::vector<std::string>& stored_items() {
  static const std::vector<std::string> texts = [] {
    using tvl_models::ClipboardItem;
    using tvl_models::ClipboardItemType;
    using tvl_models::ClipboardSubtype;
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> length(8, 4'000);
    const std::string words[] = {"Dear ", "team",    ", ",         "thanks ", "for ",
                                 "the ",  "update",  ".\n",        "\t",      "\"quoted\" ",
                                 "café ", "日本語 ", "return x; ", "—",       "\\path "};
    const auto start = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
    std::vector<std::string> out;
    out.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      const std::string id = "clip_" + std::to_string(i);
      ClipboardItem item;
      switch (i % 10) {
        case 0:
          item = ClipboardItem::make(
              id, ClipboardItemType::kImage,
              "/home/user/.local/share/tavrel/captures/shot_" + std::to_string(i) + ".png");
          item.search = "Screenshot " + std::to_string(i);
          item.width = 1440;
          item.height = 900;
          item.x = -12;
          item.y = 40;
          item.path = item.value;
          break;
        case 1:
          item = ClipboardItem::make(id, ClipboardItemType::kText,
                                     "https://example.com/docs/page?id=" + std::to_string(i));
          item.subtype = ClipboardSubtype::kUrl;
          break;
        default: {
          std::string content;
          const std::size_t size = length(rng);
          while (content.size() < size) content += words[rng() % std::size(words)];
          item = ClipboardItem::make(
              id, i % 7 == 0 ? ClipboardItemType::kHtml : ClipboardItemType::kText,
              std::move(content));
          if (i % 13 == 0) item.note = "keep";
          break;
        }
      }
      item.favorite = i % 50 == 0;
      item.create_time = start + std::chrono::milliseconds(rng() % 1'000'000'000);
      out.push_back(item.serialize());
    }
    return out;
  }();
  return texts;
}

void TypedRead(benchmark::State& state) {
  bench::typed_read<tvl_models::ClipboardItem>(state, stored_items());
}
BENCHMARK(TypedRead)->Unit(benchmark::kMillisecond);

void TreeParse(benchmark::State& state) {
  bench::tree_parse(state, stored_items());
}
BENCHMARK(TreeParse)->Unit(benchmark::kMillisecond);

void TypedAgainstTree(benchmark::State& state) {
  bench::typed_against_tree<tvl_models::ClipboardItem>(state, stored_items());
}
BENCHMARK(TypedAgainstTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
