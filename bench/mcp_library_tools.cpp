// The MCP library tools through the executor, on a real store whose trigger
// list is built first, as the program builds it at start: list_snippets
// (the default limit of 50), search_snippets and find_snippets_by_name at
// 10,000 and 50,000 snippets, and clipboard_list with limit 0 over 100,000
// entries. Target: list_snippets with limit 50 under 10 ms at 50,000
// snippets. Figures in milliseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "library_data.h"
#include "targets.h"
#include "temp_store.h"
#include "tvl_mcp/execute_tool.h"
#include "tvl_models/clipboard_item.h"

namespace {

using nlohmann::json;

// The tools run without a desktop: the ones measured here never reach it.
const std::shared_ptr<tvl_mcp::hooks::McpHost>& stand_by() {
  static const std::shared_ptr<tvl_mcp::hooks::McpHost> host = std::make_shared<tvl_mcp::hooks::NoopHost>();
  return host;
}

// 1,000 groups as the heavy user's library has them, with 10 or 50
// snippets each.
bench_store::TempStore& library_of(int snippets) {
  static std::map<int, std::unique_ptr<bench_store::TempStore>> stores;
  auto& slot = stores[snippets];
  if (!slot) {
    slot = std::make_unique<bench_store::TempStore>("mcp-library");
    bench_library::Shape shape;
    shape.snippets_per_group = snippets / (shape.top_groups * (1 + shape.sub_groups_each));
    bench_library::fill_library(*slot->db, shape);
    // Its trigger list built, as the program builds it at start before any
    // client asks: the searches without the contents read its texts.
    (void)slot->db->reset_triggers();
  }
  return *slot;
}

// The tool called with `arguments(i)` the i-th time, made before the call.
void run_tool_with(benchmark::State& state, std::string_view tool,
                   const std::function<json(std::size_t)>& arguments, double target_ms = 0) {
  auto& store = library_of(static_cast<int>(state.range(0)));
  bench_targets::Stopwatch watch;
  std::size_t answered = 0;
  std::size_t calls = 0;
  for (auto _ : state) {
    const json asked = arguments(calls++);
    watch.lap([&] {
      auto reply = tvl_mcp::execute_tool(*store.db, stand_by(), tool, asked);
      if (!reply) state.SkipWithError(reply.error().text().c_str());
      answered = reply ? reply->dump().size() : 0;
      benchmark::DoNotOptimize(reply);
    });
  }
  std::string label = std::to_string(watch.mean_ms()) + " ms, reply " + std::to_string(answered) + " bytes";
  if (target_ms > 0) label += "; " + bench_targets::verdict("mean", watch.mean_ms(), target_ms, "ms");
  state.SetLabel(label);
}

void run_tool(benchmark::State& state, std::string_view tool, const json& arguments,
              double target_ms = 0) {
  run_tool_with(state, tool, [&](std::size_t) { return arguments; }, target_ms);
}

void BM_ListSnippets50(benchmark::State& state) {
  run_tool(state, "list_snippets", json::object(), state.range(0) == 50'000 ? 10 : 0);
}
void BM_SearchSnippets(benchmark::State& state) {
  // A word in every description: the search fills its 20 at once.
  run_tool(state, "search_snippets", {{"query", "snippet"}});
}
void BM_SearchSnippetsRare(benchmark::State& state) {
  // One hit: the whole library is searched.
  run_tool(state, "search_snippets", {{"query", "s777_1"}});
}
void BM_SearchSnippetsEachNew(benchmark::State& state) {
  // Searches one after another, each for other snippets, as a program
  // looking for several things asks: every search reads its hits anew
  // (and gives back the store's pages those reads mapped in).
  run_tool_with(state, "search_snippets",
                [](std::size_t i) { return json{{"query", "number " + std::to_string(1'000 + i % 9'000)}}; });
}
void BM_FindSnippetsByName(benchmark::State& state) {
  // The description of one snippet in the middle of the library.
  run_tool(state, "find_snippets_by_name", {{"name", "Snippet number 777"}});
}

BENCHMARK(BM_ListSnippets50)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSnippets)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSnippetsRare)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSnippetsEachNew)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSnippetsByName)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// 100,000 text entries of about 300 bytes, one a minute.
void BM_ClipboardListAll(benchmark::State& state) {
  static const auto store = [] {
    auto made = std::make_unique<bench_store::TempStore>("mcp-clipboard");
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    std::vector<tvl_db::KeyWrite> writes;
    for (int i = 0; i < 100'000; ++i) {
      const std::string id = "clip_" + tvl_models::new_uuid();
      std::string value = "entry " + std::to_string(i) + ": ";
      while (value.size() < 300) value += "notes for the meeting about the release ";
      auto item = tvl_models::ClipboardItem::make(id, tvl_models::ClipboardItemType::kText, value);
      item.create_time = start + std::chrono::minutes(i);
      writes.push_back({"clipboard:" + id, item.serialize()});
      writes.push_back({"clipboard_hash:" + item.hash, id});
      if (writes.size() >= 4'000) {
        made->db->apply(writes).value();
        writes.clear();
      }
    }
    made->db->apply(writes).value();
    made->db->flush().value();
    return made;
  }();
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    watch.lap([&] {
      auto reply = tvl_mcp::execute_tool(*store->db, stand_by(), "clipboard_list", {{"limit", 0}});
      if (!reply || (*reply)["count"] != 100'000) state.SkipWithError("not the whole history");
      benchmark::DoNotOptimize(reply);
    });
  }
  state.SetLabel(std::to_string(watch.mean_ms()) + " ms for 100,000 entries");
}
BENCHMARK(BM_ClipboardListAll)->Unit(benchmark::kMillisecond);

}  // namespace
