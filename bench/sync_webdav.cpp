// The WebDAV back-up at a heavy user's scale and beyond: the back-up
// document built and checksummed at 1,000, 10,000 and 50,000 snippets, and
// the 50,000-snippet document uploaded to and downloaded from Debian's
// Apache (mod_dav) on 127.0.0.1, on the real store and the real client,
// with the peak memory each takes against the document's size (at most
// 1.5 times it). curl puts and gets the same bytes to the same server in
// the same run, the reference each transfer is held to (at most 1.5 times
// its time). The download's parts are timed apart as well: the document
// got with its metadata, checksummed and checked, which is what curl's GET
// is told against, and the restore of it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "targets.h"
#include "tvl_db/database.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/checksum.h"
#include "tvl_sync/webdav_client.h"
#include "tvl_sync/webdav_sync.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/temp_dir.h"
#include "wrk.h"

namespace {

using bench_library::Library;
using bench_memory::peak_mib;
using bench_memory::reset_peak;
using bench_memory::resident_mib;
using bench_targets::Stopwatch;
using bench_targets::verdict;

constexpr double kMiB = 1024.0 * 1024.0;
// The most memory a transfer may take beyond what the program held, in
// documents.
constexpr double kMostPerDocument = 1.5;

// 10 snippets a group, one file each, about 1 KB a snippet in the
// document: 1,000 snippets in 100 groups make about 1 MB.
Library& library(int snippets) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& lib = libraries[snippets];
  if (!lib) {
    bench_library::Shape shape;
    shape.files_per_snippet = 1;
    shape.top_groups = snippets / (shape.snippets_per_group * (1 + shape.sub_groups_each));
    lib = std::make_unique<Library>(shape);
  }
  return *lib;
}

void BM_BackupAndChecksum(benchmark::State& state) {
  auto& db = *library(static_cast<int>(state.range(0))).db;
  std::size_t size = db.backup_with_options({.for_remote = true}).value().size();
  Stopwatch timed;
  for (auto _ : state) {
    timed.lap([&] {
      auto document = db.backup_with_options({.for_remote = true});
      auto checksum = tvl_sync::calculate_checksum(*document);
      benchmark::DoNotOptimize(checksum);
    });
  }
  state.counters["doc_MiB"] = static_cast<double>(size) / kMiB;
  if (state.range(0) == 10'000) state.SetLabel(verdict("10 MB built and checksummed", timed.mean_ms(), 200, "ms"));
}
BENCHMARK(BM_BackupAndChecksum)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checksum alone, of the same documents.
void BM_Checksum(benchmark::State& state) {
  const std::string document =
      library(static_cast<int>(state.range(0))).db->backup_with_options({.for_remote = true}).value();
  for (auto _ : state) benchmark::DoNotOptimize(tvl_sync::calculate_checksum(document));
  state.counters["doc_MiB"] = static_cast<double>(document.size()) / kMiB;
}
BENCHMARK(BM_Checksum)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One server for the transfers, and two devices on it: the 50,000-snippet
// library uploads from one and downloads to the other.
struct Transfer {
  tvl_testing::ApacheDav apache;
  tvl_testing::TempDir data;
  std::shared_ptr<tvl_db::Database> from = library(50'000).db;
  bench_store::TempStore to{"to"};
  double document_mib = 0;
  // curl's mean times for the same document, once measured.
  double curl_put_ms = 0;
  double curl_get_ms = 0;

  Transfer() {
    std::string error;
    if (!apache.start(error)) throw std::runtime_error(error);
    for (auto* db : {from.get(), to.db.get()}) {
      (void)db->update_config([&](tvl_models::Config& c) {
        c.webdav_enabled = true;
        c.webdav_url = apache.url();
        c.webdav_username = apache.username();
        c.webdav_password = apache.password();
      });
    }
    (void)to.db->create_root_group();
    document_mib = static_cast<double>(from->backup_with_options({.for_remote = true}).value().size()) / kMiB;
  }
  // The document as the uploader sends it, in a file for curl.
  std::filesystem::path document_file() {
    const auto file = data.path() / "curl-document.json";
    if (!std::filesystem::exists(file)) {
      std::ofstream(file, std::ios::binary) << from->backup_with_options({.for_remote = true}).value();
    }
    return file;
  }
  tvl_sync::WebDavSync uploader() { return tvl_sync::WebDavSync(from, {.safety_backup_dir = data.path()}); }
  tvl_sync::WebDavSync downloader() { return tvl_sync::WebDavSync(to.db, {.safety_backup_dir = data.path()}); }
};

Transfer& transfer() {
  static Transfer t;
  return t;
}

// curl, the reference: the same document put to and got from the same
// server, a program started for each transfer as a person would run it.
// Run first, so that the transfers below are told against them.
double curl_transfer(benchmark::State& state, std::string_view what, std::vector<std::string> transfer_args) {
  auto& t = transfer();
  const std::string file = t.document_file().string();
  const std::string url = t.apache.url("/curl-reference.json");
  std::vector<std::string> put = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                  t.apache.username() + ":" + t.apache.password(), "-H",
                                  "Content-Type: application/json", "-T", file, url};
  (void)bench_load::run(put);
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u",
                                   t.apache.username() + ":" + t.apache.password()};
  argv.insert(argv.end(), transfer_args.begin(), transfer_args.end());
  argv.push_back(url);
  for (std::string& arg : argv) {
    if (arg == "<document>") arg = file;
  }
  Stopwatch timed;
  for (auto _ : state) {
    std::string status;
    timed.lap([&] { status = bench_load::run(argv); });
    if (!status.starts_with('2')) state.SkipWithError(("curl answered " + status).c_str());
  }
  state.counters["doc_MiB"] = t.document_mib;
  state.SetLabel(fmt::format("curl {}: {:.1f} ms", what, timed.mean_ms()));
  return timed.mean_ms();
}

void BM_CurlPut(benchmark::State& state) {
  transfer().curl_put_ms = curl_transfer(state, "PUT", {"-H", "Content-Type: application/json", "-T", "<document>"});
}
BENCHMARK(BM_CurlPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlGet(benchmark::State& state) { transfer().curl_get_ms = curl_transfer(state, "GET", {}); }
BENCHMARK(BM_CurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Times `run` over the iterations, with the peak memory it takes beyond
// what the process held before (the store's pages already read in by
// `warm`), against the document's size.
template <class Warm, class Run>
void measure(benchmark::State& state, std::string_view what, double curl_ms, Warm warm, Run run) {
  warm();
  reset_peak();
  const double before = resident_mib();
  const double anon_before = bench_memory::status_mib("RssAnon:");
  const double file_before = bench_memory::status_mib("RssFile:");
  bench_memory::ResidentSampler sampled;
  Stopwatch timed;
  for (auto _ : state) {
    timed.lap([&] {
      auto done = run();
      if (!done) state.SkipWithError(done.error().text().c_str());
    });
  }
  sampled.stop();
  const double peak = peak_mib() - before;
  const double doc = transfer().document_mib;
  state.counters["doc_MiB"] = doc;
  state.counters["peak_over_start_MiB"] = peak;
  state.counters["peak_per_doc"] = peak / doc;
  // The high-water mark counts the store's file mapped in as much as the
  // heap, and memory the allocator keeps after one run for the next: apart,
  // the heap's share and the mapped file's.
  const double anon = sampled.anon_peak_mib() - anon_before;
  state.counters["anon_peak_over_start_MiB"] = anon;
  state.counters["anon_peak_per_doc"] = anon / doc;
  state.counters["file_peak_over_start_MiB"] = sampled.file_peak_mib() - file_before;
  std::string told_against_curl;
  if (curl_ms > 0) {
    state.counters["per_curl"] = timed.mean_ms() / curl_ms;
    told_against_curl = "; " + verdict("times curl's", timed.mean_ms() / curl_ms, 1.5, "x");
  }
  state.SetLabel(verdict(std::string(what), timed.mean_ms(), 1000, "ms") + told_against_curl + "; " +
                 bench_memory::peak_verdicts(peak, anon, doc, kMostPerDocument));
}

void BM_Upload(benchmark::State& state) {
  const auto service = transfer().uploader();
  // The first upload reads the store's pages in and makes the folder.
  measure(
      state, "50 MB uploaded", transfer().curl_put_ms, [&] { (void)service.upload_to_webdav(); },
      [&] { return service.upload_to_webdav(); });
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Download(benchmark::State& state) {
  const auto service = transfer().downloader();
  // The first download grows the store to the library's size.
  measure(
      state, "50 MB downloaded", transfer().curl_get_ms,
      [&] {
        (void)transfer().uploader().upload_to_webdav();
        (void)service.download_from_webdav();
      },
      [&] { return service.download_from_webdav(); });
}
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same downloads with each run's peak taken over its own start, what
// the runs before it freed (on any thread) given back to the system first:
// what one download takes beyond what the program holds once settled. The figures above count
// from before the first run, so they also hold what the allocator keeps
// from each run for the next, and the store's pages each run reads in.
void BM_DownloadEachRunFromItsStart(benchmark::State& state) {
  const auto service = transfer().downloader();
  (void)transfer().uploader().upload_to_webdav();
  (void)service.download_from_webdav();
  bench_memory::RunPeaks peaks;
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    peaks.begin();
    state.ResumeTiming();
    timed.lap([&] {
      auto done = service.download_from_webdav();
      if (!done) state.SkipWithError(done.error().text().c_str());
    });
    state.PauseTiming();
    peaks.end();
    state.ResumeTiming();
  }
  const double doc = transfer().document_mib;
  state.SetLabel(verdict("50 MB downloaded", timed.mean_ms(), 1000, "ms") + "; " +
                 bench_memory::report_peaks(state, peaks, doc, kMostPerDocument));
}
BENCHMARK(BM_DownloadEachRunFromItsStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The download's first part, as the download makes it: the metadata and
// the document got from the server, the document checksummed and the
// checksum held to the metadata's, the account it names read. The
// library is not touched. Told against curl's GET of the same document.
void BM_DownloadTransferredAndChecked(benchmark::State& state) {
  auto& t = transfer();
  (void)t.uploader().upload_to_webdav();
  const auto client = tvl_sync::WebDavClient::create(t.apache.url(), t.apache.username(), t.apache.password());
  if (!client) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  const std::string dir = "tavrel";
  const auto fetch_and_check = [&]() -> tvl_sync::SyncResult<void> {
    auto meta_bytes = client->download_file(tvl_sync::WebDavSync::build_path(dir, tvl_sync::WebDavSync::kMetadataFile),
                                            tvl_sync::WebDavClient::kAnswerCap);
    if (!meta_bytes) return std::unexpected(std::move(meta_bytes.error()));
    auto meta = tvl_models::SyncMetadata::from_json(*meta_bytes);
    if (!meta) return std::unexpected(tvl_sync::SyncError::of(tvl_sync::SyncError::Kind::Json, meta.error().text()));
    auto got = client->download_checksummed_document(
        tvl_sync::WebDavSync::build_path(dir, tvl_sync::WebDavSync::kDocumentFile));
    if (!got) return std::unexpected(std::move(got.error()));
    const auto& read = got->checksum;
    if (read.checksum != meta->checksum || read.account_type.empty()) {
      return std::unexpected(tvl_sync::SyncError::of(tvl_sync::SyncError::Kind::Sync, "the document did not check"));
    }
    return {};
  };
  measure(state, "50 MB transferred and checked", t.curl_get_ms, fetch_and_check, fetch_and_check);
}
BENCHMARK(BM_DownloadTransferredAndChecked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The download's second part: the checked document restored over the
// library it replaces, each run with its own copy of the document (made
// outside the timing) and its peak over its own start.
void BM_DownloadRestore(benchmark::State& state) {
  auto& t = transfer();
  (void)t.uploader().upload_to_webdav();
  const auto service = t.downloader();
  (void)service.download_from_webdav();
  const auto client = tvl_sync::WebDavClient::create(t.apache.url(), t.apache.username(), t.apache.password());
  auto got = client ? client->download_document(tvl_sync::WebDavSync::build_path("tavrel", tvl_sync::WebDavSync::kDocumentFile))
                    : tvl_sync::SyncResult<tvl_models::json::PaddedText>(std::unexpected(client.error()));
  if (!got) {
    state.SkipWithError(got.error().text().c_str());
    return;
  }
  const tvl_models::json::PaddedText kept = std::move(*got);
  bench_memory::RunPeaks peaks;
  Stopwatch timed;
  for (auto _ : state) {
    state.PauseTiming();
    tvl_models::json::PaddedText document(kept.view());
    peaks.begin();
    state.ResumeTiming();
    timed.lap([&] {
      auto done = t.to.db->restore(std::move(document));
      if (!done) state.SkipWithError(done.error().text().c_str());
    });
    state.PauseTiming();
    peaks.end();
    state.ResumeTiming();
  }
  // The document each run is handed is held before the run starts: its
  // peak is what the restore takes beyond it.
  state.SetLabel(verdict("50 MB restored", timed.mean_ms(), 1000, "ms") + "; " +
                 bench_memory::report_peaks(state, peaks, t.document_mib, kMostPerDocument));
}
BENCHMARK(BM_DownloadRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
