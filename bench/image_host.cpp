// What every upload pays before its first byte leaves: the preparation of
// a 20 MiB screenshot (read, typed, measured, keyed) from a file the page
// cache holds, and the two digests the storage hosts sign such a body
// with, in MB/s; the signing of an S3 request that carries it; then the
// whole upload of it to an SFTP server on this computer (rclone's), from
// the settings record to the reply; and the body GitHub's contents API
// takes for it (the image as base64 in JSON), with the most memory its
// making holds beside the image.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "pasteboard/pasteboard.h"
#include "tavrel_lib/image_host/github.h"
#include "tavrel_lib/image_host/s3.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/ports.h"
#include "tvl_testing/temp_dir.h"

// What operator new holds now and at most since the last reset: the
// peak memory of what a benchmark makes.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t held = g_held += malloc_usable_size(block);
  for (std::size_t peak = g_peak; held > peak && !g_peak.compare_exchange_weak(peak, held);) {
  }
  return block;
}
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  g_held -= malloc_usable_size(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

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
  const tvl_models::ImageHostConfig record{
      .id = "h", .name = "H", .type = tvl_models::ImageHostType::kWebdav};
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

// An S3 PUT of the 20 MiB body made ready to send: the endpoint read, the
// body's SHA-256, the canonical request, the signing key and the signature
// (target: under 150 ms).
void BM_S3SignPut(benchmark::State& state) {
  const std::string& body = screenshot_png();
  const tvl_models::ImageHostConfig record{.id = "s",
                                           .name = "S",
                                           .type = tvl_models::ImageHostType::kS3,
                                           .bucket = "photos",
                                           .region = "eu-central-1",
                                           .endpoint = "https://s3.example:9000/storage",
                                           .access_key_id = "AKIAIOSFODNN7EXAMPLE",
                                           .secret_access_key = "wJalrXUtnFEMI/K7MDENG"};
  for (auto _ : state) {
    auto put = host::sign_s3_put(record, "tavrel/2026/12/shot-0123456789ab.png", body,
                                 std::chrono::system_clock::now());
    if (!put) state.SkipWithError(put.error().c_str());
    benchmark::DoNotOptimize(put);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_S3SignPut)->Unit(benchmark::kMillisecond);

void BM_GithubBody(benchmark::State& state) {
  const std::string& image = screenshot_png();
  std::size_t most = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    g_peak = g_held.load();
    const std::size_t before = g_held;
    const std::string body = host::github_body("main", image, "Screen Shot 2026-12-31.png");
    most = std::max(most, g_peak - before);
    size = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  const double mib = 1024.0 * 1024.0;
  state.counters["body_MiB"] = static_cast<double>(size) / mib;
  state.counters["peak_MiB"] = static_cast<double>(most) / mib;
  // The image and what the body's making held at its most, over the image.
  state.counters["peak_x_image"] = static_cast<double>(image.size() + most) / static_cast<double>(image.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_GithubBody)->Unit(benchmark::kMillisecond);

void BM_SftpUpload(benchmark::State& state) {
  const tvl_testing::TempDir dir;
  const auto path = dir.path() / "shot.png";
  std::ofstream(path, std::ios::binary) << screenshot_png();
  std::filesystem::create_directories(dir.path() / "served");
  tvl_testing::ChildProcess keygen(
      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir.path() / "key").string()},
      {.output_file = "/dev/null"});
  keygen.wait_for(std::chrono::seconds(30));
  const auto port = tvl_testing::free_loopback_port();
  tvl_testing::ChildProcess server(
      {"rclone", "serve", "sftp", (dir.path() / "served").string(), "--addr",
       "127.0.0.1:" + std::to_string(port), "--user", "me", "--pass", "pw", "--key",
       (dir.path() / "key").string(), "--config", "/dev/null"},
      {.output_file = (dir.path() / "rclone.log").string()});
  tvl_models::ImageHostConfig record{
      .id = "s", .name = "S", .type = tvl_models::ImageHostType::kSftp};
  record.host = "127.0.0.1";
  record.port = port;
  record.username = "me";
  record.password = "pw";
  record.remote_path = "/shots";
  const auto known_hosts = dir.path() / "known_hosts";
  // The first upload waits for the server and records its key.
  for (int i = 0; i < 200 && !host::upload_to_sftp(record, path, known_hosts); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto _ : state) {
    auto result = host::upload_to_sftp(record, path, known_hosts);
    if (!result) state.SkipWithError(result.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screenshot_png().size()));
}
BENCHMARK(BM_SftpUpload)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
