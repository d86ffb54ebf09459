// Start-up to ready: the start-up sequence from opening the store to the
// back-end-ready flag, on an empty store and on a heavy user's store
// (10,000 snippets with 20,000 files and 10,000 clipboard items). Target:
// under 300 ms with the full store. The maintenance that start-up hands to
// its own thread (clean-ups, clipboard index) is reported apart as
// "maintenance_ms", measured from the start to its end.
//
// The parts of start-up that reach the desktop (keyboard listener, periodic
// clean-up thread) are left out; everything on the database is real. The
// clipboard history limits are off in the stored settings, so that each
// round starts on the same store.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/setup.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Store {
  std::filesystem::path home;

  Store(int groups, int snippets_per_group, int files_per_snippet, int clipboard_items) {
    home = std::filesystem::temp_directory_path() / ("tavrel-bench-startup-" + tvl_models::new_uuid());
    const auto db_dir = home / "data" / "com.tavrel" / "db";
    std::filesystem::create_directories(db_dir);
    std::filesystem::create_directories(home / "runtime");
    auto db = tvl_db::Database::open(db_dir.string()).value();
    tvl_models::ClipboardConfig limits;
    limits.max_count = 0;
    limits.duration = 0;
    db->set_clipboard_config(limits).value();

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> word(0, 9);
    const char* words[] = {"Dear", "team", "thanks", "update", "regards", "meeting", "invoice", "Hello",
                           "project", "deadline"};
    auto text = [&](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += std::string(words[word(rng)]) + " ";
      return out;
    };

    const std::string root_key = db->create_root_group().value();
    tvl_models::Group root = db->get_group(root_key).value().value();
    std::vector<tvl_db::KeyWrite> writes;
    int n = 0;
    for (int g = 0; g < groups; ++g) {
      tvl_models::Group group;
      group.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
      group.super_key = root.key;
      group.title = "Group " + std::to_string(g);
      group.prefix = ";";
      root.children.push_back(group.key);
      for (int s = 0; s < snippets_per_group; ++s, ++n) {
        tvl_models::Snippet snippet;
        snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
        snippet.super_key = group.key;
        snippet.description = "Snippet " + std::to_string(n);
        snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
        for (int f = 0; f < files_per_snippet; ++f) {
          tvl_models::File file;
          file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
          file.super_key = snippet.key;
          file.filename = "file" + std::to_string(f) + ".txt";
          file.content = text(30);
          file.env = "plain";
          file.abbr = "s" + std::to_string(n) + "_" + std::to_string(f);
          writes.push_back({file.key, file.serialize()});
          snippet.files.push_back(file.key);
        }
        writes.push_back({snippet.key, snippet.serialize()});
        group.children.push_back(snippet.key);
      }
      writes.push_back({group.key, group.serialize()});
    }
    writes.push_back({root.key, root.serialize()});
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < clipboard_items; ++i) {
      const std::string id = "clip_" + tvl_models::new_uuid();
      auto item = tvl_models::ClipboardItem::make(id, tvl_models::ClipboardItemType::kText, text(20) + std::to_string(i));
      item.create_time = now - std::chrono::minutes(i);
      writes.push_back({"clipboard:" + id, item.serialize()});
      writes.push_back({"clipboard_hash:" + item.hash, id});
    }
    db->apply(writes).value();
    db->flush().value();
  }
  ~Store() { std::filesystem::remove_all(home); }
};

void run_startups(benchmark::State& state, const Store& store) {
  setenv("XDG_DATA_HOME", (store.home / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (store.home / "runtime").c_str(), 1);
  setenv("HOME", store.home.c_str(), 1);
  double ready_total = 0;
  double maintenance_total = 0;
  for (auto _ : state) {
    auto hooks = tavrel_lib::StartupHooks::defaults();
    hooks.accessibility_trusted = [] { return true; };
    hooks.start_keyboard_listener = [](shell::App&) {};
    hooks.start_periodic_cleanup = [](std::function<void()>) {};
    // The clipboard index is the last maintenance step: its end is the end
    // of the maintenance.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    hooks.rebuild_clipboard_index = [done](tavrel_lib::DbState db) -> std::expected<std::uint32_t, std::string> {
      auto indexed = db->rebuild_clipboard_index();
      done->set_value();
      if (!indexed) return std::unexpected(indexed.error().text());
      return *indexed;
    };
    auto app = std::make_unique<shell::App>(shell::create_backend(shell::BackendKind::Headless));
    const auto start = Clock::now();
    auto ready = tavrel_lib::setup_app(*app, hooks);
    const auto at_ready = Clock::now();
    if (!ready) {
      state.SkipWithError(ready.error().c_str());
      return;
    }
    state.PauseTiming();
    finished.wait();
    const auto at_maintained = Clock::now();
    ready_total += std::chrono::duration<double, std::milli>(at_ready - start).count();
    maintenance_total += std::chrono::duration<double, std::milli>(at_maintained - start).count();
    app.reset();
    // The maintenance thread lets go of its handle right after the index.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
  state.counters["ready_ms"] = ready_total / static_cast<double>(state.iterations());
  state.counters["maintenance_ms"] = maintenance_total / static_cast<double>(state.iterations());
}

void BM_StartupEmptyStore(benchmark::State& state) {
  static Store store(0, 0, 0, 0);
  run_startups(state, store);
}
BENCHMARK(BM_StartupEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartupFullStore(benchmark::State& state) {
  static Store store(100, 100, 2, 10'000);
  run_startups(state, store);
}
BENCHMARK(BM_StartupFullStore)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
