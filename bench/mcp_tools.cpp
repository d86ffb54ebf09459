// The MCP tools' words on the way out: building and writing the tool
// catalogue (the MCP list a client gets for tools/list, and the AI list the
// chat builds for each command), targets well under 1 ms each; and the
// indented writer of tool results on a get_snippet reply of 1 MB of files
// and on a clipboard_list reply of 1,000 entries, targets under 10 ms each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "targets.h"
#include "tvl_mcp/catalogue.h"
#include "tvl_mcp/clipboard_records.h"
#include "tvl_mcp/snippet_records.h"
#include "tvl_mcp/tool_content.h"

namespace {

using bench_targets::Stopwatch;
using bench_targets::verdict;

// Text as people keep it: code and prose, with quotes, tabs, line breaks
// and non-ASCII letters, which the writer escapes or copies.
std::string text_of(std::mt19937& rng, std::size_t bytes) {
  static const std::string pieces[] = {"const x = \"quoted\";\n",
                                       "\tindent ",
                                       "café ",
                                       "日本語の文 ",
                                       "return a < b && c > d;\n",
                                       "path\\to\\file ",
                                       "plain words here "};
  std::string out;
  while (out.size() < bytes) out += pieces[rng() % std::size(pieces)];
  return out;
}

template <class Build>
void catalogue(benchmark::State& state, Build build, const char* figure) {
  Stopwatch timed;
  std::size_t bytes = 0;
  for (auto _ : state) {
    timed.lap([&] {
      const std::string text = build().dump();
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(verdict(figure, timed.mean_ms(), 1, "ms"));
}

void BM_McpToolsListBuiltAndWritten(benchmark::State& state) {
  catalogue(state, tvl_mcp::mcp_tools_list, "tools/list");
}
BENCHMARK(BM_McpToolsListBuiltAndWritten)->Unit(benchmark::kMicrosecond);

void BM_ToolsForAiBuiltAndWritten(benchmark::State& state) {
  catalogue(state, tvl_mcp::get_tools_for_ai, "the AI list");
}
BENCHMARK(BM_ToolsForAiBuiltAndWritten)->Unit(benchmark::kMicrosecond);

void written(benchmark::State& state, const nlohmann::json& reply, const char* figure) {
  Stopwatch timed;
  std::size_t bytes = 0;
  for (auto _ : state) {
    timed.lap([&] {
      const std::string text = tvl_mcp::indented_text(reply);
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    });
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(verdict(figure, timed.mean_ms(), 10, "ms"));
}

// Eight files of 128 KiB.
void BM_GetSnippetReplyOf1MB(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<tvl_models::File> files;
  for (int i = 0; i < 8; ++i) {
    tvl_models::File file;
    file.key = "file_id_" + std::to_string(i);
    file.filename = "part" + std::to_string(i) + ".js";
    file.content = text_of(rng, 128 * 1024);
    file.env = "javascript";
    file.abbr = ";p" + std::to_string(i);
    files.push_back(std::move(file));
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["files"] = tvl_mcp::file_records(std::move(files));
  written(state, reply, "a 1 MB get_snippet reply");
}
BENCHMARK(BM_GetSnippetReplyOf1MB)->Unit(benchmark::kMillisecond);

// 1,000 entries as a history holds them (the mixture of the models'
// clipboard benchmark): mostly text copied from anywhere, a word to a few
// pages (cut at 2,000 characters), some screenshots and lists of files.
void BM_ClipboardListReplyOf1000(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> length(8, 4'000);
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "clip_" + std::to_string(i);
    tvl_models::ClipboardItem item;
    if (i % 10 == 0) {
      item = tvl_models::ClipboardItem::make(id, tvl_models::ClipboardItemType::kImage,
                                             "iVBORw0KGgo" + text_of(rng, 4000));
      item.width = 1440;
      item.height = 900;
    } else if (i % 10 == 1) {
      item = tvl_models::ClipboardItem::make(
          id, tvl_models::ClipboardItemType::kFiles,
          "/home/user/Documents/report " + std::to_string(i) + ".pdf");
    } else {
      item = tvl_models::ClipboardItem::make(id, tvl_models::ClipboardItemType::kText,
                                             text_of(rng, length(rng)));
    }
    if (i % 13 == 0) item.note = "keep";
    item.create_time = start + std::chrono::milliseconds(rng() % 1'000'000'000);
    items.push_back(tvl_mcp::clipboard_item_record(item));
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["count"] = items.size();
  reply["items"] = std::move(items);
  written(state, reply, "a 1,000-entry clipboard_list reply");
}
BENCHMARK(BM_ClipboardListReplyOf1000)->Unit(benchmark::kMillisecond);

}  // namespace
