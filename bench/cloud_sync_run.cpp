// Whole cloud sync runs of a real store against the cloud stand-in on
// 127.0.0.1, through the real client, passes and request stream: a run with
// nothing changed over 5,000 snippets of three 1 KiB files each (only the
// listing, the pulls and the device's registration should go out), and a
// run that uploads 60 changed snippets from a service that answers every
// request 50 ms late (six uploads open at once: about ten rounds); and the
// run with nothing changed as the pages and the tray start it, through the
// cloud lane. Each prints its wall time, its requests and the most requests
// open at once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "targets.h"
#include "temp_store.h"
#include "tvl_cloud/sync_run.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/cloud_fake.h"

namespace {

using bench_targets::verdict;

constexpr char kToken[] = "bench-token";
constexpr auto kLatency = std::chrono::milliseconds(50);
// Every route a run takes.
const char* const kRoutes[] = {"PUT /sync/library/devices", "GET /sync/groups", "POST /sync/pull",
                               "POST /sync/me/pull", "PUT /sync/me/snippets/{id}",
                               "GET /me/snippets/{id}", "PUT /sync/me/groups/{id}",
                               "PUT /sync/me/orders"};

struct Setup : bench_store::TempStore {
  explicit Setup(const std::string& name) : TempStore(name) {
    fake.add_account(kToken, {"acc-bench", "bench@tvl.test", std::nullopt});
    started = fake.start();
    root = db->create_root_group().value();
    (void)db->update_config([&](tvl_models::Config& c) {
      c.cloud_token = kToken;
      c.cloud_api_base = fake.url();
      c.cloud_personal_sync_enabled = true;
      c.cloud_personal_sync_confirmed = true;
    });
  }

  std::vector<tvl_models::Snippet> add(std::size_t snippets, std::size_t files) {
    std::vector<tvl_models::Snippet> out;
    for (std::size_t i = 0; i < snippets; ++i) {
      nlohmann::json raw = {{"description", fmt::format("Snippet {}", i)},
                            {"public", false},
                            {"files", nlohmann::json::array()}};
      for (std::size_t f = 0; f < files; ++f) {
        raw["files"].push_back({{"filename", fmt::format("f{}.txt", f)},
                                {"content", std::string(1024, static_cast<char>('a' + f))},
                                {"env", "plain"},
                                {"abbr", fmt::format("s{}x{}", i, f)}});
      }
      out.push_back(db->create_snippet(root, raw.dump()).value());
    }
    return out;
  }

  tvl_cloud::CloudResult<tvl_models::CloudSyncReport> run() {
    return tvl_cloud::personal::run_sync({*db, endpoint, runtime}, lock, false);
  }

  tvl_testing::CloudFake fake;
  bool started = false;
  std::string root;
  tvl_cloud::endpoint::Endpoint endpoint{{.endpoints = {}}};
  tvl_runtime::Runtime runtime;
  tvl_sync::SyncLock lock;
};

// The fake counts the most requests open since it started, setting-up
// included: a peak is printed only where the timed run sets it (the run
// with nothing changed sends its few requests one after another).
void label(benchmark::State& state, Setup& s, double seconds, double most, bool peak) {
  const auto requests = s.fake.requests().size();
  state.counters["requests"] = static_cast<double>(requests);
  if (peak) state.counters["peak_in_flight"] = s.fake.most_in_flight();
  state.SetLabel(fmt::format("{:.3f} s, {} requests{}; {}", seconds, requests,
                             peak ? fmt::format(", {} at most open", s.fake.most_in_flight()) : "",
                             verdict("run", seconds, most, "s")));
}

// 5,000 snippets of three files, up to date: the uploads, then the pulls
// that page past them. False when a run failed (the state says why).
bool up_to_date(benchmark::State& state, Setup& s) {
  if (!s.started) {
    state.SkipWithError("the stand-in cannot listen");
    return false;
  }
  s.add(5000, 3);
  for (int i = 0; i < 4; ++i) {
    if (auto r = s.run(); !r) {
      state.SkipWithError(r.error().text().c_str());
      return false;
    }
  }
  return true;
}

// Times `run` with nothing changed, then labels the state; an upload in
// the timed runs is an error.
template <class Run>
void time_idle_runs(benchmark::State& state, Setup& s, const Run& run) {
  double seconds = 0;
  for (auto _ : state) {
    s.fake.clear_requests();
    const auto start = std::chrono::steady_clock::now();
    auto error = run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  for (const auto& r : s.fake.requests()) {
    if (r.method == "PUT" && r.path != "/sync/library/devices")
      return state.SkipWithError(("an upload in a run with nothing changed: " + r.target).c_str());
  }
  label(state, s, seconds, 2.0, false);
}

void BM_NothingChanged(benchmark::State& state) {
  Setup s("cloud-run-idle");
  if (!up_to_date(state, s)) return;
  time_idle_runs(state, s, [&] {
    auto report = s.run();
    return report ? std::string() : report.error().text();
  });
}
BENCHMARK(BM_NothingChanged)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run as the pages and the tray start it: the cloud lane's full
// sync, one round of the program's cloud rounds (stamped in the settings
// and announced to the windows). It should take the bare run's time.
void BM_NothingChangedThroughTheLane(benchmark::State& state) {
  Setup s("cloud-lane-idle");
  if (!up_to_date(state, s)) return;
  shell::App app(shell::make_headless_backend(), s.runtime);
  auto rounds = std::make_shared<tavrel_lib::sync::CloudRounds>(
      app, std::make_shared<tvl_sync::SyncLock>(),
      std::make_shared<tvl_cloud::endpoint::Endpoint>(tvl_cloud::endpoint::Endpoint::Options{.endpoints = {}}));
  const auto lane = tavrel_lib::sync::make_cloud_lane(rounds);
  time_idle_runs(state, s, [&] {
    auto run = lane->full(s.db, "bench");
    return run ? std::string() : run.error();
  });
}
BENCHMARK(BM_NothingChangedThroughTheLane)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SixtyChangedAt50ms(benchmark::State& state) {
  Setup s("cloud-run-60");
  if (!s.started) return state.SkipWithError("the stand-in cannot listen");
  auto snippets = s.add(60, 1);
  for (int i = 0; i < 2; ++i) {
    if (auto r = s.run(); !r) return state.SkipWithError(r.error().text().c_str());
  }
  for (const char* route : kRoutes) s.fake.inject(route, {.status = 0, .delay = kLatency});
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (const auto& snippet : snippets) {
      auto file = s.db->get_file(snippet.files.at(0)).value().value();
      file.content = fmt::format("edit {} of {}", round, snippet.key);
      (void)s.db->update_file(file.key, file);
    }
    s.fake.clear_requests();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto report = s.run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) return state.SkipWithError(report.error().text().c_str());
    if (report->stats.updated != 60) return state.SkipWithError("not every change went up");
  }
  // Ten rounds of six uploads, and the run's own requests one by one.
  label(state, s, seconds, 20 * kLatency.count() / 1000.0, true);
}
BENCHMARK(BM_SixtyChangedAt50ms)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
