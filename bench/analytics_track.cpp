// What tracking one event costs the caller with tracking enabled: the
// session check, the event object with its timestamp and system
// properties, and the queue. No request is made: the service address is
// never contacted, because no flush runs while the benchmark measures.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "tvl_analytics/client.h"

namespace {

std::shared_ptr<analytics::OrvaneanalyticsClient> enabled_client() {
  auto config = analytics::AnalyticsConfig::from_key("K-RV-0123456789", {.host = "http://127.0.0.1:9"});
  return *analytics::OrvaneanalyticsClient::create(*config, "1.0.0", analytics::SystemProps::collect("2.42.0"));
}

void BM_TrackEvent(benchmark::State& state) {
  auto client = enabled_client();
  const bool with_props = state.range(0) != 0;
  const nlohmann::json props{{"tab", "general"}, {"count", 3}, {"source", "settings"}};
  std::size_t tracked = 0;
  for (auto _ : state) {
    auto done = client->track_event("opened_settings", with_props ? std::optional(props) : std::nullopt);
    benchmark::DoNotOptimize(done);
    // Keep the queue from growing without bound over millions of runs.
    if (++tracked % 10'000 == 0) {
      state.PauseTiming();
      client->dispatcher().dequeue_many(10'000);
      state.ResumeTiming();
    }
  }
  state.SetLabel(with_props ? "with three properties" : "without properties");
}
BENCHMARK(BM_TrackEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
