// Reading a large npm package document (a long read-me and 2,000
// versions, about 20 MB) as the package-details command does: the listed
// keys kept, the versions stepped over without being built. Target: under
// 1 s and under 100 MB of peak memory above the document itself.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "memory.h"
#include "tvl_models/json/io.h"
#include "tvl_models/npm_package.h"

namespace {

const std::string& package_document() {
  static const std::string doc = [] {
    std::string text =
        R"({"_id":"big-plugin","name":"big-plugin","description":"A plug-in","readme":")";
    for (int i = 0; i < 195'000; ++i)
      text += "Line of the read-me with \\\"quotes\\\" and caf\\u00e9. ";
    text += R"(","dist-tags":{"latest":"2.0.1999"},"versions":{)";
    std::string time = R"("time":{"created":"2020-01-01T00:00:00.000Z")";
    for (int v = 0; v < 2'000; ++v) {
      const std::string version = "2.0." + std::to_string(v);
      if (v > 0) text += ',';
      text +=
          "\"" + version + R"(":{"name":"big-plugin","version":")" + version +
          R"(","description":"A plug-in","readme":")" + std::string(4'500, 'r') +
          R"(","main":"index.html","dependencies":{"a":"^1.0.0","b":"~2.3.4"},)"
          R"("dist":{"shasum":"0123456789abcdef0123456789abcdef01234567","tarball":"https://registry.example/big-plugin/-/big-plugin-)" +
          version + R"(.tgz","integrity":"sha512-)" + std::string(88, 'A') +
          R"("},"maintainers":[{"name":"m","email":"m@example.com"}],)"
          R"("scripts":{"test":"echo none"},"keywords":["tavrel","plugin","example"],"_npmUser":{"name":"m"}})";
      time += ",\"" + version + "\":\"2021-01-01T00:00:00.000Z\"";
    }
    text +=
        "}," + time + R"(},"maintainers":[{"name":"m","email":"m@example.com"}],"license":"MIT"})";
    return text;
  }();
  return doc;
}

void ReadPackageDocument(benchmark::State& state) {
  const auto& doc = package_document();
  double peak_above = 0;
  double kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench_memory::settle_heap();
    const double anon_before = bench_memory::status_mib("RssAnon:");
    const double heap_before = bench_memory::heap_in_use_mib();
    bench_memory::ResidentSampler sampler;
    state.ResumeTiming();
    auto read = tvl_models::json::read_text<tvl_models::NpmPackageDoc>(doc);
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      break;
    }
    auto info = tvl_models::package_info_of(std::move(*read));
    benchmark::DoNotOptimize(info);
    state.PauseTiming();
    sampler.stop();
    peak_above = std::max(peak_above, sampler.anon_peak_mib() - anon_before);
    kept = bench_memory::heap_in_use_mib() - heap_before;
    state.ResumeTiming();
  }
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_MiB"] = peak_above;
  state.counters["kept_MiB"] = kept;
  std::printf(
      "npm package document: %.1f MB; peak memory of a read %.1f MiB above the document; kept %.1f "
      "MiB\n",
      static_cast<double>(doc.size()) / 1e6, peak_above, kept);
}
BENCHMARK(ReadPackageDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
