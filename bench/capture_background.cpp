// The capture background's hand-off at the largest monitor the overlay
// meets, 5120x2880 (59 MB of RGBA): the LZ4 file written and read, the raw
// file read, the route's GET over loopback (latency and the resident
// growth while answers are in flight), and the copy a take by token makes.
// The image is screenshot-like: flat window areas, rows of text, a
// gradient and a photo. Targets: LZ4 compression at least 300 MB/s and
// decompression at least 1 GB/s; the route's GET under 200 ms.
#include <arpa/inet.h>
#include <lz4.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "memory.h"
#include "targets.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/bg_http.h"
#include "tavrel_lib/capture/session.h"
#include "tvl_testing/temp_dir.h"

namespace {

constexpr std::uint32_t kWidth = 5120;
constexpr std::uint32_t kHeight = 2880;
constexpr std::size_t kBytes = std::size_t{kWidth} * kHeight * 4;

// A desktop: a flat wallpaper, three windows with title bars and rows of
// dark text on light backgrounds, a gradient and a noisy photo.
const std::vector<std::uint8_t>& screenshot() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(kBytes);
    std::mt19937 random(7);
    const auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      auto* px = &p[(std::size_t{y} * kWidth + x) * 4];
      px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    };
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) put(x, y, 40, 70, 110);
    }
    struct Window {
      std::uint32_t x, y, w, h;
    } const windows[] = {{200, 150, 2400, 1800}, {2700, 300, 2200, 1400}, {900, 1900, 1800, 900}};
    for (const auto& w : windows) {
      for (std::uint32_t y = w.y; y < w.y + w.h; ++y) {
        for (std::uint32_t x = w.x; x < w.x + w.w; ++x) {
          const bool title = y < w.y + 60;
          const bool text_row = !title && (y - w.y) % 40 < 22 && (y - w.y) % 40 > 6;
          const bool ink = text_row && (random() % 5 == 0) && ((x / 14) % 9 != 0);
          const std::uint8_t shade = title ? 225 : (ink ? static_cast<std::uint8_t>(20 + random() % 60) : 250);
          put(x, y, shade, shade, title ? 230 : shade);
        }
      }
    }
    for (std::uint32_t y = 2900 - 900; y < 2880; ++y) {  // a gradient along the bottom right
      for (std::uint32_t x = 3000; x < 5000; ++x) {
        put(x, y, static_cast<std::uint8_t>(x / 20), static_cast<std::uint8_t>(y / 12), 160);
      }
    }
    for (std::uint32_t y = 400; y < 1000; ++y) {  // a photo in the second window
      for (std::uint32_t x = 2900; x < 3700; ++x) {
        put(x, y, static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random()));
      }
    }
    return p;
  }();
  return pixels;
}

std::string at_least(std::string_view figure, double value, double least, std::string_view unit) {
  std::ostringstream out;
  out.precision(4);
  out << figure << " " << value << ' ' << unit << " >= " << least << ": " << (value >= least ? "met" : "NOT met");
  return out.str();
}

double mb_per_s(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

void BM_Lz4Compress(benchmark::State& state) {
  const auto& pixels = screenshot();
  std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kBytes))));
  int size = 0;
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    watch.lap([&] {
      size = LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()), block.data(), static_cast<int>(kBytes),
                                  static_cast<int>(block.size()));
    });
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.SetLabel(at_least("compression", mb_per_s(kBytes, watch.mean_ms() / 1000), 300, "MB/s") +
                 ", ratio " + std::to_string(static_cast<double>(kBytes) / size).substr(0, 5));
}
BENCHMARK(BM_Lz4Compress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lz4FileWriteAndRead(benchmark::State& state) {
  const bool read = state.range(0) != 0;
  tvl_testing::TempDir dir;
  const auto path = dir / "bg.lz4";
  const auto& pixels = screenshot();
  if (!tavrel_lib::capture::basic::write_background_lz4(kWidth, kHeight, pixels, path)) {
    state.SkipWithError("cannot write");
    return;
  }
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    if (read) {
      watch.lap([&] { benchmark::DoNotOptimize(tavrel_lib::capture::basic::read_background_lz4(path)); });
    } else {
      watch.lap([&] {
        benchmark::DoNotOptimize(tavrel_lib::capture::basic::write_background_lz4(kWidth, kHeight, pixels, path));
      });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  const double rate = mb_per_s(kBytes, watch.mean_ms() / 1000);
  state.SetLabel(read ? at_least("file read and decompression", rate, 1000, "MB/s")
                      : at_least("file write with compression", rate, 300, "MB/s"));
}
BENCHMARK(BM_Lz4FileWriteAndRead)->ArgName("read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lz4Decompress(benchmark::State& state) {
  const auto& pixels = screenshot();
  std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kBytes))));
  const int size = LZ4_compress_default(reinterpret_cast<const char*>(pixels.data()), block.data(),
                                        static_cast<int>(kBytes), static_cast<int>(block.size()));
  std::vector<char> out(kBytes);
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    watch.lap([&] {
      benchmark::DoNotOptimize(LZ4_decompress_safe(block.data(), out.data(), size, static_cast<int>(kBytes)));
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.SetLabel(at_least("decompression", mb_per_s(kBytes, watch.mean_ms() / 1000), 1000, "MB/s"));
}
BENCHMARK(BM_Lz4Decompress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawRead(benchmark::State& state) {
  tvl_testing::TempDir dir;
  const auto path = dir / "bg.raw";
  if (!tavrel_lib::capture::basic::write_raw_background(path, kWidth, kHeight, screenshot())) {
    state.SkipWithError("cannot write");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tavrel_lib::capture::basic::read_background_raw(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// One GET over a fresh connection, read to its last byte.
bool get_whole(std::uint16_t port, const std::string& request, std::vector<char>& buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
  std::size_t got = 0;
  while (ok && got < kBytes) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok && got >= kBytes;
}

void BM_RouteGet(benchmark::State& state) {
  auto session = std::make_shared<tavrel_lib::capture::session::CaptureState>();
  const auto token =
      session->store_capture_background_memory(kWidth, kHeight, tavrel_lib::capture::session::share_pixels(screenshot()));
  auto server = tavrel_lib::capture::bg_http::serve_capture_background(session);
  if (!token || !server) {
    state.SkipWithError("no route");
    return;
  }
  const std::uint16_t port = session->bg_http_port();
  const std::string request = "GET /capture-background/" + std::to_string(*token) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: app://localhost\r\nConnection: close\r\n\r\n";
  std::vector<char> buffer(1 << 20);
  bench_memory::reset_peak();
  const double before = bench_memory::resident_mib();
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    bool whole = false;
    watch.lap([&] { whole = get_whole(port, request, buffer); });
    if (!whole) {
      state.SkipWithError("short answer");
      break;
    }
  }
  const double growth = bench_memory::peak_mib() - before;
  (*server)->stop(std::chrono::seconds(1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.SetLabel(bench_targets::verdict("GET", watch.mean_ms(), 200, "ms") + ", resident growth " +
                 std::to_string(growth).substr(0, 5) + " MiB over a 56 MiB body");
}
BENCHMARK(BM_RouteGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TakeByToken(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  tavrel_lib::capture::session::CaptureState session;
  const auto token = session.store_capture_background_memory(
      width, height, std::make_shared<const std::string>(std::size_t{width} * height * 4, 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(session.take_capture_background_memory(*token));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * width * height * 4));
}
BENCHMARK(BM_TakeByToken)->Args({1920, 1080})->Args({5120, 2880})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
