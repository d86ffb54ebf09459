// The streamed chat's reading and the image store's upkeep, on their real
// paths: a 10,000-chunk answer cut into network-sized pieces through the
// line reader, the chunk parser and the answer (target: under 100 ms);
// 50 KB of tool arguments streamed in 5-byte fragments, beside 25 KB to
// show the work grows linearly; the sweep of a store of 10,000 images
// totalling just over 200 MiB (sparse files), with a real conversation
// store naming some of them (target: under 1 s).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "targets.h"
#include "tavrel_lib/ai/images.h"
#include "tavrel_lib/ai/stream.h"
#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bench_targets::Stopwatch;
using bench_targets::verdict;

std::string chunk_line(const std::string& delta) {
  return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":" +
         delta + "}]}\n\n";
}

// `body` handed to the reader in pieces of about one TCP segment.
void read_stream(const std::string& body, tavrel_lib::ai::StreamedAnswer& answer) {
  tavrel_lib::ai::SseReader reader;
  const auto sink = [&](std::string_view payload) {
    auto chunk = tavrel_lib::ai::parse_openai_stream_chunk(payload);
    if (chunk) answer.add(*chunk, [](std::string_view text) { benchmark::DoNotOptimize(text.data()); });
  };
  for (std::size_t at = 0; at < body.size(); at += 1400) {
    if (!reader.feed(std::string_view(body).substr(at, 1400), sink)) break;
  }
  reader.finish(sink);
}

void BM_SseAnswerOf10000Chunks(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 10'000; ++i) body += chunk_line("{\"content\":\"word" + std::to_string(i % 10) + " \"}");
  body += "data: [DONE]\n\n";
  Stopwatch timed;
  std::size_t text = 0;
  for (auto _ : state) {
    tavrel_lib::ai::StreamedAnswer answer;
    timed.lap([&] { read_stream(body, answer); });
    text = answer.content.size();
  }
  state.counters["ms"] = timed.mean_ms();
  state.counters["body_KiB"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["text_bytes"] = static_cast<double>(text);
  state.SetLabel(verdict("ms", timed.mean_ms(), 100, "ms"));
}
BENCHMARK(BM_SseAnswerOf10000Chunks)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ToolArgumentsStreamed(benchmark::State& state) {
  const auto kib = static_cast<std::size_t>(state.range(0));
  std::string body;
  body += chunk_line(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"create_snippet","arguments":""}}]})");
  // Five bytes a fragment, each unlike the text before it (a fragment that
  // repeats the whole text so far is a resend, and adds nothing).
  for (std::size_t sent = 0; sent < kib * 1024; sent += 5)
    body += chunk_line(R"({"tool_calls":[{"index":0,"function":{"arguments":")" + std::to_string(10'000 + sent % 90'000) +
                       R"("}}]})");
  Stopwatch timed;
  std::size_t assembled = 0;
  for (auto _ : state) {
    tavrel_lib::ai::StreamedAnswer answer;
    timed.lap([&] { read_stream(body, answer); });
    assembled = answer.tool_calls.at(0).arguments.size();
  }
  state.counters["ms"] = timed.mean_ms();
  state.counters["arguments_KiB"] = static_cast<double>(assembled) / 1024.0;
  state.counters["us_per_KiB"] = timed.mean_ms() * 1000.0 / static_cast<double>(kib);
}
BENCHMARK(BM_ToolArgumentsStreamed)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(10);

// "n<i>.png" for an image a message names, "f<i>.png" for the others.
std::string image_name(bool named, int i) {
  std::string name(named ? "n" : "f");
  name += std::to_string(i);
  name += ".png";
  return name;
}

void BM_SweepOf10000Images(benchmark::State& state) {
  tvl_testing::TempDir dir;
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = tvl_db::Database::open((dir / "db").string(), options).value();
  const auto images = tavrel_lib::ai::ai_images_dir(dir / "data").value();
  // 100 conversations naming 4 images each.
  std::vector<std::string> named;
  for (int c = 0; c < 100; ++c) {
    auto conversation = db->create_ai_conversation(std::string("c")).value();
    std::vector<tvl_models::AiMessageAttachment> attachments;
    for (int a = 0; a < 4; ++a) attachments.push_back({(images / image_name(true, c * 4 + a)).string()});
    (void)db->add_ai_conversation_message(conversation.id, "user", "see", std::nullopt, attachments);
  }
  const std::uintmax_t each = tavrel_lib::ai::kAiImagesLruLimitBytes / 10'000 + 1;
  const auto now = fs::file_time_type::clock::now();
  Stopwatch timed;
  tavrel_lib::ai::SweepReport report;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10'000; ++i) {
      const auto path = images / image_name(i < 400, i);
      if (fs::exists(path)) continue;
      { std::ofstream touch(path); }
      fs::resize_file(path, each);
      fs::last_write_time(path, now - std::chrono::hours(1) + std::chrono::milliseconds(i));
    }
    state.ResumeTiming();
    timed.lap([&] { report = tavrel_lib::ai::sweep_ai_images(*db, images, now); });
  }
  state.counters["ms"] = timed.mean_ms();
  state.counters["evicted"] = static_cast<double>(report.evicted);
  state.counters["freed_KiB"] = static_cast<double>(report.bytes_freed) / 1024.0;
  state.SetLabel(verdict("ms", timed.mean_ms(), 1000, "ms"));
}
BENCHMARK(BM_SweepOf10000Images)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
