// Building the tray menu as the pointer reaches the icon: the whole tree
// from the real store on a temporary folder (settings, capture and
// clipboard settings read fresh), handed to the headless back end's tray,
// or to the GTK shell's (its menu widgets made on the main loop and
// exported on a session bus of the benchmark's own, on an Xvfb display of
// its own); and the tree alone from settings already read.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "realistic_settings.h"
#include "shell/app.h"
#include "tavrel_lib/service/store_views.h"
#include "tavrel_lib/tray/tray_menu.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/xvfb_display.h"
#include "x11/support/gtk_shell.h"

namespace {

// The store on a temporary folder with realistic settings.
struct Store : bench_store::TempStore {
  Store() : TempStore("tray") { (void)db->set_config(bench_settings::realistic_settings()); }
};

struct Program : Store {
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};

  Program() { tavrel_lib::service::manage_store(app, db); }
};

void BM_RefreshTrayMenu(benchmark::State& state) {
  Program program;
  for (auto _ : state) {
    auto refreshed = tavrel_lib::tray::menu::refresh_tray_menu(program.app);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_RefreshTrayMenu)->Unit(benchmark::kMicrosecond);

// The session bus the GTK tray exports its menu on, started once, after the
// display: nothing of the machine's desktop answers or is disturbed.
bool desktop_ready() {
  static const bool ready = [] {
    if (tvl_testing::process_display().name().empty()) return false;
    static tvl_testing::SessionBus bus;
    bus.SetUp();
    return !tvl_testing::SessionBus::address().empty() && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  }();
  return ready;
}

void BM_RefreshTrayMenuGtk(benchmark::State& state) {
  if (!desktop_ready()) {
    state.SkipWithError("no X display or session bus");
    return;
  }
  Store store;
  tvl_x11_test::GtkShell shell;
  shell::App* const app = shell.app();
  if (app == nullptr) {
    state.SkipWithError("no GTK shell");
    return;
  }
  tavrel_lib::service::manage_store(*app, store.db);
  if (auto created = tavrel_lib::tray::menu::create_tray(*app, store.dir / "icon"); !created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto refreshed = tavrel_lib::tray::menu::refresh_tray_menu(*app);
    benchmark::DoNotOptimize(refreshed);
  }
}
BENCHMARK(BM_RefreshTrayMenuGtk)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BuildTrayMenuTree(benchmark::State& state) {
  Program program;
  const auto config = program.db->get_config().value();
  for (auto _ : state) {
    auto menu = tavrel_lib::tray::menu::build_tray_menu(program.app, config, false);
    benchmark::DoNotOptimize(menu);
  }
}
BENCHMARK(BM_BuildTrayMenuTree)->Unit(benchmark::kMicrosecond);

}  // namespace
