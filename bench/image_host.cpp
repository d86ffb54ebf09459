// What every upload pays before its first byte leaves: the preparation of
// a 20 MiB screenshot (read, typed, measured, keyed) from a file the page
// cache holds, and the two digests the storage hosts sign such a body
// with, in MB/s.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace host = tavrel_lib::image_host;

// A PNG of noise just under the 20 MiB limit: noise does not compress, so
// the file is as large as its pixels.
const std::string& screenshot_png() {
  static const std::string png = [] {
    pasteboard::Image image{.width = 2400, .height = 2160, .rgba = {}};
    image.rgba.resize(std::size_t{image.width} * image.height * 4);
    std::mt19937 random(7);
    for (auto& byte : image.rgba) byte = static_cast<std::uint8_t>(random());
    return *pasteboard::encode_png(image);
  }();
  return png;
}

void BM_PrepareUploadInput(benchmark::State& state) {
  const tvl_testing::TempDir dir;
  const auto path = dir.path() / "Screen Shot 2026-12-31.png";
  std::ofstream(path, std::ios::binary) << screenshot_png();
  const tvl_models::ImageHostConfig record{.id = "h", .name = "H", .type = tvl_models::ImageHostType::kWebdav};
  for (auto _ : state) {
    auto input = host::prepare_upload_input(record, path);
    if (!input) state.SkipWithError(input.error().c_str());
    benchmark::DoNotOptimize(input);
  }
  state.counters["file_MiB"] = static_cast<double>(screenshot_png().size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PrepareUploadInput)->Unit(benchmark::kMillisecond);

template <std::string (*Digest)(std::string_view)>
void BM_Digest(benchmark::State& state) {
  const std::string& body = screenshot_png();
  for (auto _ : state) benchmark::DoNotOptimize(Digest(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Digest<host::sha256_hex>)->Name("BM_Sha256Hex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Digest<host::md5_base64>)->Name("BM_Md5Base64")->Unit(benchmark::kMillisecond);

}  // namespace
