// The local engines' download routine from a server on 127.0.0.1: 200 MB
// hashed with SHA-256 as it is written to disk (target: at least 200 MB/s),
// and the microphone test's score of two texts of 2,000 characters, the
// longest it compares (target: under 10 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "tavrel_lib/voice/local_asr.h"
#include "tavrel_lib/voice/voice_probe.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace {

constexpr std::size_t kFileBytes = 200'000'000;
constexpr std::size_t kPiece = 1 << 20;

void BM_DownloadFile(benchmark::State& state) {
  const std::string piece(kPiece, 'w');
  tvl_testing::LoopbackServer server;
  server.server().Get("/weights", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kFileBytes, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(piece.data(), std::min({length, kPiece, kFileBytes - offset}));
                             });
  });
  if (!server.start()) {
    state.SkipWithError("no server");
    return;
  }
  tvl_testing::TempDir dir;
  const tvl_http::Client client = tavrel_lib::voice::local_asr::make_download_client();
  tavrel_lib::voice::local_asr::Downloads downloads;
  for (auto _ : state) {
    auto digest = tavrel_lib::voice::local_asr::download_file(client, downloads, server.url("/weights"),
                                                              dir.path() / "model.safetensors", "weights",
                                                              "model.safetensors");
    if (!digest) {
      state.SkipWithError(digest.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ProbeScore(benchmark::State& state) {
  std::string expected;
  std::string heard;
  for (int i = 0; i < 2000; ++i) {
    expected += static_cast<char>('a' + i % 26);
    heard += static_cast<char>('a' + (i * 7 + 3) % 26);
  }
  for (auto _ : state) benchmark::DoNotOptimize(tavrel_lib::voice::probe::score(expected, heard));
}
BENCHMARK(BM_ProbeScore)->Unit(benchmark::kMillisecond);

}  // namespace
