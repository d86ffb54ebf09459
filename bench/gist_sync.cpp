// Gist sync against the GitHub fake on 127.0.0.1 into a real store: a pull
// of 1,000 gists of three files each that have not changed since the last
// pull (under 5 s and no flush of the store at 0 ms latency), at 0 ms and
// 20 ms per request; and a push of 100 snippets changed here at 20 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_testing/gist_host_fake.h"
#include "tvl_testing/temp_dir.h"

namespace {

using Host = tvl_testing::GistHostFake::Host;

struct Account {
  tvl_testing::TempDir dir;
  tvl_testing::GistHostFake fake{Host::kGitHub};
  std::shared_ptr<tvl_db::Database> db;
  tvl_runtime::Runtime runtime;
  tvl_sync::SyncLock lock;
  std::string root;

  Account() {
    fake.start();
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db = std::shared_ptr<tvl_db::Database>(
        tvl_db::Database::open((dir.path() / "db").string(), options).value());
    root = db->create_root_group().value();
    (void)db->update_config([&](tvl_models::Config& c) {
      c.account_type = "github";
      c.github_token = "fake-token";
      c.github_api_base = fake.api_base();
    });
  }

  tvl_sync::GistSync engine() {
    tvl_sync::GistSyncOptions options;
    options.hosts.runtime = &runtime;
    return tvl_sync::GistSync(db, std::move(options));
  }
};

void BM_GistPullOfUnchangedGists(benchmark::State& state) {
  Account account;
  for (int i = 0; i < 1000; ++i) {
    std::map<std::string, std::string> files;
    nlohmann::json meta_files = nlohmann::json::object();
    for (int f = 0; f < 3; ++f) {
      const auto name = fmt::format("file{}.txt", f);
      files[name] = fmt::format("text {} of snippet {}, long enough to look like a real one", f, i);
      meta_files[name] = {{"env", "plain"},
                          {"abbr", fmt::format("s{}f{}", i, f)},
                          {"voice_alias", nlohmann::json::array()}};
    }
    files["tavrel-meta.json"] = nlohmann::json{
        {"files", meta_files},
        {"tag", fmt::format("Group {}", i % 20)},
        {"description", "d"}}.dump();
    account.fake.add_gist(fmt::format("snippet {}", i), false, std::move(files));
  }
  if (account.engine().pull_from_cloud(account.lock).value().stats.created != 1000) {
    state.SkipWithError("the first pull did not take in every gist");
    return;
  }
  account.fake.set_latency(std::chrono::milliseconds(state.range(0)));
  std::atomic<std::size_t> flushes{0};
  const auto counting = account.db->on_flush([&] { ++flushes; });
  std::size_t updated = 0;
  for (auto _ : state) {
    auto report = account.engine().pull_from_cloud(account.lock).value();
    updated += report.stats.updated + report.stats.created;
  }
  state.counters["flushes_per_pull"] =
      static_cast<double>(flushes.load()) / static_cast<double>(state.iterations());
  state.counters["rewritten_per_pull"] =
      static_cast<double>(updated) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GistPullOfUnchangedGists)
    ->Arg(0)
    ->Arg(20)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_GistPushOfPendingUpdates(benchmark::State& state) {
  Account account;
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    const nlohmann::json raw = {{"description", fmt::format("snippet {}", i)},
                                {"files",
                                 {{{"filename", "a.txt"},
                                   {"content", fmt::format("text {}", i)},
                                   {"env", "plain"},
                                   {"abbr", ""}}}},
                                {"public", false}};
    keys.push_back(account.db->create_snippet(account.root, raw.dump()).value().key);
  }
  (void)account.engine().push_to_cloud(account.lock).value();
  account.fake.set_latency(std::chrono::milliseconds(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (const auto& key : keys)
      (void)account.db->update_snippet_description(key, fmt::format("edit {}", round));
    state.ResumeTiming();
    const auto report = account.engine().push_to_cloud(account.lock).value();
    if (report.stats.updated != keys.size()) state.SkipWithError("not every snippet was updated");
  }
}
BENCHMARK(BM_GistPushOfPendingUpdates)
    ->Arg(20)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
