// The chat-completions body of the largest request the chat sends: 50
// messages of 128,000 characters (the history budget and the longest
// message allowed) and 4 images of 8 MiB as data URLs on the last user
// message. Targets: written in under 500 ms, with the memory it takes at its
// peak under three times the body.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "memory.h"
#include "targets.h"
#include "tavrel_lib/ai/wire.h"

namespace {

using bench_targets::Stopwatch;
using bench_targets::verdict;

// Text as people paste it into a chat: code and prose, quotes, tabs, line
// breaks and non-ASCII letters, which the writer escapes or copies.
std::string text_of(std::mt19937& rng, std::size_t characters) {
  static const std::u32string pieces[] = {U"const x = \"quoted\";\n",
                                          U"\tindent ",
                                          U"café ",
                                          U"日本語の文 ",
                                          U"return a < b && c > d;\n",
                                          U"path\\to\\file ",
                                          U"plain words here "};
  std::u32string text;
  while (text.size() < characters) text += pieces[rng() % std::size(pieces)];
  text.resize(characters);
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The data URL of an 8 MiB image, as the image store makes it.
std::string data_url_of(std::mt19937& rng) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t encoded = (8u << 20) / 3 * 4 + 4;
  std::string url = "data:image/png;base64,";
  url.reserve(url.size() + encoded);
  for (std::size_t i = 0; i < encoded; ++i) url.push_back(kAlphabet[rng() % 64]);
  return url;
}

tavrel_lib::ai::OpenAIChatRequest largest_request() {
  std::mt19937 rng(7);
  tavrel_lib::ai::OpenAIChatRequest request;
  request.model = "gpt-4o-mini";
  for (int i = 0; i < 50; ++i) {
    tavrel_lib::ai::OpenAIMessage message;
    message.role = i == 0 ? "system" : (i % 2 == 1 ? "user" : "assistant");
    message.content = text_of(rng, 128'000);
    request.messages.push_back(std::move(message));
  }
  auto& last_user = request.messages[49];
  last_user.role = "user";
  for (int i = 0; i < 4; ++i)
    last_user.content_parts.push_back(
        tavrel_lib::ai::OpenAIContentPart::of_image(data_url_of(rng)));
  return request;
}

void BM_AiChatRequestEncoded(benchmark::State& state) {
  const auto request = largest_request();
  Stopwatch timed;
  std::size_t bytes = 0;
  double peak_extra_mib = 0;
  double peak_mib = 0;
  for (auto _ : state) {
    const double before = bench_memory::resident_mib();
    bench_memory::reset_peak();
    timed.lap([&] {
      const std::string body = tavrel_lib::ai::encode_openai_chat_request(request);
      bytes = body.size();
      benchmark::DoNotOptimize(body.data());
    });
    peak_mib = std::max(peak_mib, bench_memory::peak_mib());
    peak_extra_mib = std::max(peak_extra_mib, peak_mib - before);
  }
  const double body_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["body_MiB"] = body_mib;
  state.counters["peak_MiB"] = peak_mib;  // the whole process, the request it writes from included
  state.counters["peak_extra_MiB"] = peak_extra_mib;
  state.counters["ms"] = timed.mean_ms();
  state.SetLabel(verdict("ms", timed.mean_ms(), 500, "ms") + "; " +
                 verdict("process peak / body", peak_mib / body_mib, 3, "x"));
}
BENCHMARK(BM_AiChatRequestEncoded)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
