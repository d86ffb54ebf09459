// The local HTTP API under load, on a real store of 500 groups, 10,000
// snippets and 20,000 files, served by the real server on 127.0.0.1: wrk
// over HTTP/1.1 keep-alive and h2load over HTTP/2 (prior knowledge), each
// for 10 seconds at 1, 8 and 64 connections, on one snippet, the group
// list and the snippet list. Reported per run: requests per second, the
// 99th percentile latency and the answer's body size. Target: at least
// 50,000 requests per second for one snippet at 8 connections on each
// protocol, with p99 under 2 ms. The OpenAPI document, at 8 connections,
// shows what the server costs without the store.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "library_data.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_local_api/local_api.h"
#include "tvl_local_api/routes.h"
#include "tvl_models/record_key.h"
#include "tvl_testing/ports.h"

namespace {

constexpr int kSeconds = 10;

struct Served : bench_store::TempStore {
  std::string snippet;
  tvl_local_api::LocalApi api;
  std::uint16_t port = 0;

  Served() : TempStore("api") {
    // 50 + 450 = 500 groups of 20 snippets: 10,000 snippets, 20,000 files.
    snippet = bench_library::fill_library(*db, {.top_groups = 50, .sub_groups_each = 9, .snippets_per_group = 20});
    port = tvl_testing::free_loopback_port();
    tvl_models::Config config;
    config.local_api_enabled = true;
    config.local_api_port = port;
    if (!api.reload_with_config(db, config)) std::abort();
  }

  ~Served() { (void)api.reload_with_config(db, tvl_models::Config{}); }
};

Served& served() {
  static Served s;
  return s;
}

// Runs a program to its end and answers its standard output.
std::string run(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// wrk's latency in milliseconds ("850.00us", "1.20ms", "2.00s").
double milliseconds(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

struct Figures {
  double requests_per_second = 0;
  double p99_ms = 0;
};

Figures wrk(const std::string& url, int connections) {
  const std::string out = run({"wrk", "--latency", "-t", std::to_string(std::min(connections, 4)), "-c",
                               std::to_string(connections), "-d", std::to_string(kSeconds) + "s", url});
  Figures figures;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(m[1]);
  }
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s)\b)"))) {
    figures.p99_ms = milliseconds(m[1], m[2]);
  }
  return figures;
}

Figures h2load(const std::string& url, int connections) {
  const auto log = std::filesystem::temp_directory_path() / ("tavrel-h2load-" + tvl_models::new_uuid() + ".log");
  const std::string out = run({"h2load", "-c", std::to_string(connections), "-t", std::to_string(std::min(connections, 4)),
                               "-m", "1", "-D", std::to_string(kSeconds), "--log-file=" + log.string(), url});
  Figures figures;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(finished in [^,]+, ([0-9.]+) req/s)"))) {
    figures.requests_per_second = std::stod(m[1]);
  }
  // Each line: start time, status, duration in microseconds.
  std::ifstream lines(log);
  std::vector<double> durations;
  long start = 0;
  int status = 0;
  long duration = 0;
  while (lines >> start >> status >> duration) durations.push_back(static_cast<double>(duration) / 1000);
  std::filesystem::remove(log);
  if (!durations.empty()) {
    const auto at = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() * 99 / 100);
    std::nth_element(durations.begin(), at, durations.end());
    figures.p99_ms = *at;
  }
  return figures;
}

// The OpenAPI document reads no store: its figures are the server's own cost.
enum class Route { kSnippet, kGroups, kSnippets, kOpenApi };

std::string path(Route route) {
  switch (route) {
    case Route::kSnippet: return "/api/snippets/" + served().snippet;
    case Route::kGroups: return "/api/groups";
    case Route::kSnippets: return "/api/snippets";
    case Route::kOpenApi: return "/openapi.json";
  }
  return "/";
}

void report(benchmark::State& state, bool http2, Route route) {
  auto& s = served();
  const int connections = static_cast<int>(state.range(0));
  const std::string target = path(route);
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + target;
  Figures figures;
  for (auto _ : state) {
    figures = http2 ? h2load(url, connections) : wrk(url, connections);
    state.SetIterationTime(kSeconds);
  }
  state.counters["req/s"] = figures.requests_per_second;
  state.counters["p99_ms"] = figures.p99_ms;
  state.counters["body_bytes"] = static_cast<double>(tvl_local_api::route(*s.db, "GET", target).body.size());
  if (route == Route::kSnippet && connections == 8) state.SetLabel("target >= 50000 req/s, p99 < 2 ms");
}

void BM_Http1Snippet(benchmark::State& state) { report(state, false, Route::kSnippet); }
void BM_Http1Groups(benchmark::State& state) { report(state, false, Route::kGroups); }
void BM_Http1Snippets(benchmark::State& state) { report(state, false, Route::kSnippets); }
void BM_Http2Snippet(benchmark::State& state) { report(state, true, Route::kSnippet); }
void BM_Http2Groups(benchmark::State& state) { report(state, true, Route::kGroups); }
void BM_Http2Snippets(benchmark::State& state) { report(state, true, Route::kSnippets); }
void BM_Http1OpenApi(benchmark::State& state) { report(state, false, Route::kOpenApi); }
void BM_Http2OpenApi(benchmark::State& state) { report(state, true, Route::kOpenApi); }

#define LOAD(name) BENCHMARK(name)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
LOAD(BM_Http1Snippet);
LOAD(BM_Http2Snippet);
LOAD(BM_Http1Groups);
LOAD(BM_Http2Groups);
LOAD(BM_Http1Snippets);
LOAD(BM_Http2Snippets);
BENCHMARK(BM_Http1OpenApi)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Http2OpenApi)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
