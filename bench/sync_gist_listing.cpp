// Gist sync's listing of a whole account, 500 gists, from a stand-in of
// each code host on 127.0.0.1 that answers every request 20 ms late, as a
// host across the internet does: GitHub lists pages of 100 and fetches
// each gist, five at a time on the blocking pool; Gitee's pages of 20
// carry the contents; GitLab lists pages of 100 and reads each snippet's
// raw text, one after another. The real clients over the real HTTP client.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fmt/format.h>

#include "targets.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/code_host.h"
#include "tvl_testing/gist_host_fake.h"

namespace {

using Host = tvl_testing::GistHostFake::Host;
using bench_targets::verdict;

constexpr std::size_t kGists = 500;
constexpr auto kLatency = std::chrono::milliseconds(20);

tvl_sync::SyncResult<tvl_sync::GistListing> list(Host host, const tvl_testing::GistHostFake& fake,
                                                 tvl_runtime::Runtime& runtime) {
  switch (host) {
    case Host::kGitHub:
      return tvl_sync::GitHubClient::create("fake-token", fake.api_base(), &runtime).value().list_gists();
    case Host::kGitee:
      return tvl_sync::GiteeClient::create("fake-token", fake.api_base()).value().list_gists();
    case Host::kGitLab:
      return tvl_sync::GitLabClient::create("fake-token", fake.api_base()).value().list_snippets();
  }
  return std::unexpected(tvl_sync::SyncError::of(tvl_sync::SyncError::Kind::Sync, "no host"));
}

void BM_ListAccount(benchmark::State& state) {
  const auto host = static_cast<Host>(state.range(0));
  // The time a listing is expected near: GitHub 2 s, Gitee 0.5 s, GitLab 10 s.
  const double expected[] = {2.0, 0.5, 10.0};
  tvl_testing::GistHostFake fake(host);
  if (!fake.start()) {
    state.SkipWithError("the stand-in cannot listen");
    return;
  }
  fake.add_gists(kGists);
  fake.set_latency(kLatency);
  tvl_runtime::Runtime runtime;
  double seconds = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    fake.clear_requests();
    const auto start = std::chrono::steady_clock::now();
    auto listing = list(host, fake, runtime);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    requests = fake.request_count();
    if (!listing || listing->gists.size() != kGists) {
      state.SkipWithError(listing ? "gists missing" : listing.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(listing);
  }
  state.counters["requests"] = static_cast<double>(requests);
  const char* names[] = {"GitHub", "Gitee", "GitLab"};
  state.SetLabel(fmt::format("{}: {} requests; {}", names[state.range(0)], requests,
                             verdict("listing", seconds, expected[state.range(0)] * 1.25, "s")));
}
BENCHMARK(BM_ListAccount)
    ->Arg(static_cast<int>(Host::kGitHub))
    ->Arg(static_cast<int>(Host::kGitee))
    ->Arg(static_cast<int>(Host::kGitLab))
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
