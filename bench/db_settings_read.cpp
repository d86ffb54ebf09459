// Reading the settings record through the real store on a temporary folder,
// holding the realistic record of `realistic_settings.h` with its
// credentials encrypted as the store keeps them: a copy of the record
// (`get_config`, what the pages and most callers read), the shared record
// itself, and `KeyPathSettingsRead`, the read the trigger evaluation makes
// on every key release, through the same source the engine is handed.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "realistic_settings.h"
#include "trigger.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_models/record_key.h"

namespace {

struct Store : bench_store::TempStore {
  std::shared_ptr<const tavrel_lib::keyboard::trigger::TriggerSource> source;

  Store() : TempStore("settings") {
    (void)db->set_config(bench_settings::realistic_settings());
    source = tavrel_lib::keyboard::trigger::database_source(db);
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_StoreGetConfig(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto config = s.db->get_config();
    if (!config) state.SkipWithError(config.error().text().c_str());
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_StoreGetConfig)->Unit(benchmark::kMicrosecond);

void BM_StoreConfigSnapshot(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto config = s.db->config_snapshot();
    if (!config) state.SkipWithError(config.error().text().c_str());
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_StoreConfigSnapshot)->Unit(benchmark::kMicrosecond);

void BM_KeyPathSettingsRead(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    auto config = s.source->settings();
    if (!config) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_KeyPathSettingsRead)->Unit(benchmark::kMicrosecond);

}  // namespace
