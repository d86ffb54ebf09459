// The back-ups of a heavy user: 10,000 snippets (20,000 files) and 50,000
// clipboard entries, written into a folder as the settings page's "Back up
// now" writes it, and downloaded from Debian's Apache (mod_dav) on
// 127.0.0.1 into another device's store as the pages' download runs it,
// with the peak memory each takes over the document's size (the resident
// set's high-water mark over its level at the start of a run). Each runs a
// few times only: one run is seconds of work.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "targets.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/record_key.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_sync.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bench_memory::peak_mib;
using bench_memory::reset_peak;
using bench_memory::resident_mib;
using bench_targets::verdict;
using tvl_models::ClipboardItem;
using tvl_models::ClipboardItemType;

constexpr int kClipboardItems = 50'000;

// The library, then the clipboard history written in batches beside it
// (one entry a minute, one in a hundred a favourite), the store opened
// again so that it reads the history as a restart would.
struct Data {
  bench_library::Library library;
  fs::path folder = library.dir / "backups";

  Data() {
    const auto start = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
    std::vector<tvl_db::KeyWrite> writes;
    for (int i = 0; i < kClipboardItems; ++i) {
      const std::string id = "clip_" + tvl_models::new_uuid();
      auto item = ClipboardItem::make(id, ClipboardItemType::kText,
                                      "Copied text number " + std::to_string(i) + ": " + std::string(120, 'x'));
      item.favorite = i % 100 == 0;
      item.create_time = start + std::chrono::minutes(i);
      writes.push_back({"clipboard:" + id, item.serialize()});
      writes.push_back({"clipboard_hash:" + item.hash, id});
      if (writes.size() >= 4'000) {
        library.db->apply(writes).value();
        writes.clear();
      }
    }
    library.db->apply(writes).value();
    library.db->update_config([&](tvl_models::Config& c) { c.local_backup_dir = folder.string(); }).value();
    library.db->flush().value();
    library.db.reset();
    library.db = bench_store::open_keyless(library.dir);
  }
};

Data& data() {
  static Data d;
  return d;
}

void BM_RunLocalBackupNow(benchmark::State& state) {
  auto& d = data();
  tvl_runtime::Runtime runtime;
  shell::App app(shell::make_headless_backend(), runtime);
  auto backup = std::make_shared<tavrel_lib::sync::local_backup::LocalBackup>(
      app, d.library.db, std::make_shared<tavrel_lib::sync::local_backup::LocalBackupStatus>());
  std::uintmax_t file_size = 0;
  double before = 0;
  double peak_over = 0;
  // The first back-up reads the whole store, whose mapped pages then count
  // as the process's own: that run is reported apart (cold_peak_over_start),
  // and the others show what the back-up itself holds.
  std::error_code no_size;
  const auto store_size = fs::file_size(d.library.dir / "data.mdb", no_size);
  state.counters["store_MiB"] = no_size ? 0.0 : static_cast<double>(store_size) / (1024.0 * 1024.0);
  fs::remove_all(d.folder);
  reset_peak();
  before = resident_mib();
  if (auto cold = backup->run_now(); !cold) {
    state.SkipWithError(cold.error().c_str());
    return;
  }
  state.counters["cold_peak_over_start_MiB"] = peak_mib() - before;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(d.folder);
    // What the last run freed goes back to the system, so it is not
    // counted as already there.
    malloc_trim(0);
    reset_peak();
    before = resident_mib();
    state.ResumeTiming();
    auto result = backup->run_now();
    state.PauseTiming();
    peak_over = std::max(peak_over, peak_mib() - before);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    file_size = fs::file_size(*result->path);
    state.ResumeTiming();
  }
  const double doc_mib = static_cast<double>(file_size) / (1024.0 * 1024.0);
  state.counters["doc_MiB"] = doc_mib;
  state.counters["peak_over_start_MiB"] = peak_over;
  state.counters["peak_per_doc"] = doc_mib > 0 ? peak_over / doc_mib : 0;
  backup->stop();
}
BENCHMARK(BM_RunLocalBackupNow)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The same library and history uploaded once to the server, the clipboard
// with it, then downloaded by a second device as the pages' "download_backup"
// runs it: the bracket, the lock, the safety back-up, the restore, the sync
// history's entry and the events, each time replacing what the last run
// stored. The first download grows the store to the library's size and is
// left out.
void BM_DownloadBackup(benchmark::State& state) {
  auto& d = data();
  tvl_testing::ApacheDav apache;
  std::string error;
  if (!apache.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  bench_store::TempStore to{"to"};
  tvl_testing::TempDir safety;
  for (auto* db : {d.library.db.get(), to.db.get()}) {
    db->update_config([&](tvl_models::Config& c) {
        c.webdav_enabled = true;
        c.webdav_url = apache.url();
        c.webdav_username = apache.username();
        c.webdav_password = apache.password();
        c.webdav_include_clipboard = true;
      }).value();
  }
  (void)to.db->create_root_group();
  tvl_runtime::Runtime runtime;
  shell::App app(shell::make_headless_backend(), runtime);
  tvl_sync::SyncLock lock;
  const tavrel_lib::sync::WebDavRuns runs(app, lock, {.safety_backup_dir = safety.path()});
  if (auto up = runs.upload(d.library.db); !up || !up->success) {
    state.SkipWithError(up ? up->message.c_str() : up.error().text().c_str());
    return;
  }
  std::error_code no_size;
  using tvl_sync::WebDavSync;
  const auto document_size = fs::file_size(
      apache.root() / WebDavSync::kDefaultRemoteDir / WebDavSync::kDocumentFile, no_size);
  if (no_size) {
    state.SkipWithError("the server holds no back-up");
    return;
  }
  (void)runs.download(to.db);
  bench_memory::RunPeaks peaks;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peaks.begin();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto result = runs.download(to.db);
    seconds = std::max(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.PauseTiming();
    peaks.end();
    if (!result || !result->success) {
      state.SkipWithError(result ? result->message.c_str() : result.error().text().c_str());
      break;
    }
    state.ResumeTiming();
  }
  const auto clipboard = to.db->get_clipboard_count(std::nullopt, false, std::nullopt).value();
  if (clipboard != static_cast<std::size_t>(kClipboardItems)) state.SkipWithError("the history did not arrive whole");
  const double doc_mib = static_cast<double>(document_size) / (1024.0 * 1024.0);
  state.counters["slowest_s"] = seconds;
  state.SetLabel(verdict("10,000 snippets and 50,000 entries downloaded", seconds, 5, "s") + "; " +
                 bench_memory::report_peaks(state, peaks, doc_mib));
}
BENCHMARK(BM_DownloadBackup)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace
