// Building the tray menu as the pointer reaches the icon: the whole tree
// from the real store on a temporary folder (settings, capture and
// clipboard settings read fresh), handed to the headless back end's tray;
// and the tree alone from settings already read.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "realistic_settings.h"
#include "shell/app.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"
#include "tvl_runtime/runtime.h"

namespace {

struct Program {
  std::filesystem::path dir;
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  std::shared_ptr<tvl_db::Database> db;

  Program() {
    dir = std::filesystem::temp_directory_path() / ("tavrel-bench-tray-" + tvl_models::new_uuid());
    std::filesystem::create_directories(dir);
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db = std::shared_ptr<tvl_db::Database>(tvl_db::Database::open(dir.string(), options).value());
    (void)db->set_config(bench_settings::realistic_settings());
    app.manage(db);
  }
  ~Program() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_RefreshTrayMenu(benchmark::State& state) {
  Program program;
  for (auto _ : state) {
    auto refreshed = tavrel_lib::menu::refresh_tray_menu(program.app);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_RefreshTrayMenu)->Unit(benchmark::kMicrosecond);

void BM_BuildTrayMenuTree(benchmark::State& state) {
  Program program;
  const auto config = program.db->get_config().value();
  for (auto _ : state) {
    auto menu = tavrel_lib::menu::build_tray_menu(program.app, config, false);
    benchmark::DoNotOptimize(menu);
  }
}
BENCHMARK(BM_BuildTrayMenuTree)->Unit(benchmark::kMicrosecond);

}  // namespace
