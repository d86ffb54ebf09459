// Personal cloud sync's per-item work at a heavy user's scale: the content
// checksum of every snippet of a library of 10,000 snippets with three files
// of 1 KiB each, read from the real store as a sync round reads them (the
// whole pass under a second on one thread), and the decoding of one pull
// page of 1 MiB holding 2,000 snippet entries (under 20 ms).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "library_data.h"
#include "tvl_cloud/personal.h"
#include "tvl_cloud/personal_checksum.h"
#include "tvl_cloud/personal_content.h"
#include "tvl_models/json/io.h"
#include "tvl_sync/sync_store.h"

namespace {

std::string kibibyte_of_text(std::mt19937& rng, int i) {
  std::string text = bench_library::content_text(rng, i);
  while (text.size() < 1024) text += ' ' + bench_library::content_text(rng, i);
  text.resize(1024);
  return text;
}

bench_library::Library& library() {
  static bench_library::Library lib([] {
    bench_library::Shape shape;
    shape.files_per_snippet = 3;
    shape.content = kibibyte_of_text;
    return shape;
  }());
  return lib;
}

void BM_GistSyncChecksumOfTheLibrary(benchmark::State& state) {
  auto& db = *library().db;
  const auto snippets = db.get_snippets_raw().value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& snippet : snippets) {
      auto files = tvl_cloud::personal::collect_files(db, snippet).value();
      for (const auto& f : files) bytes += f.content.size();
      auto sum = tvl_cloud::personal::gist_sync_checksum(snippet, files);
      benchmark::DoNotOptimize(sum);
    }
  }
  state.counters["snippets"] = static_cast<double>(snippets.size());
  state.counters["content_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_GistSyncChecksumOfTheLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checksums alone, the files already read.
void BM_GistSyncChecksumOnly(benchmark::State& state) {
  auto& db = *library().db;
  const auto snippets = db.get_snippets_raw().value();
  std::vector<std::vector<tvl_models::File>> files;
  files.reserve(snippets.size());
  for (const auto& s : snippets) files.push_back(tvl_cloud::personal::collect_files(db, s).value());
  for (auto _ : state) {
    for (std::size_t i = 0; i < snippets.size(); ++i) {
      auto sum = tvl_cloud::personal::gist_sync_checksum(snippets[i], files[i]);
      benchmark::DoNotOptimize(sum);
    }
  }
}
BENCHMARK(BM_GistSyncChecksumOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,000 entries of about 520 bytes each (1 MiB), as the service lists them.
const std::string& pull_page() {
  static const std::string page = [] {
    std::string text = R"({"snippets":[)";
    for (int i = 0; i < 2000; ++i) {
      if (i > 0) text += ',';
      text += R"({"snippet_id":"snippet_id_)" + tvl_models::new_uuid() + R"(","title":"Snippet )" +
              std::to_string(i) + " " + std::string(200, 'x') + R"(","abbr":";s)" +
              std::to_string(i) + R"(","group_id":"group_id_)" + tvl_models::new_uuid() +
              R"(","current_version":)" + std::to_string(i % 17) + R"(,"checksum":")" +
              tvl_cloud::personal::sha256_hex(std::to_string(i)) + R"(","byte_size":3072,)" +
              R"("updated_at":)" + std::to_string(1766800000000 + i) + R"(,"deleted_at":null})";
    }
    text += R"(],"groups":[],"orders":[],"deleted":[],"next_cursor":"1766800002000|x"})";
    return text;
  }();
  return page;
}

void BM_DecodePullPage(benchmark::State& state) {
  const std::string& page = pull_page();
  for (auto _ : state) {
    auto decoded = tvl_models::json::read_text<tvl_cloud::PersonalPullResponse>(page);
    if (!decoded) state.SkipWithError(decoded.error().text().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["page_MiB"] = static_cast<double>(page.size()) / (1024.0 * 1024.0);
  state.counters["entries"] = 2000;
}
BENCHMARK(BM_DecodePullPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

