// The local HTTP API under load, on a real store of 500 groups, 10,000
// snippets and 20,000 files, served by the real server on 127.0.0.1: wrk
// over HTTP/1.1 keep-alive and h2load over HTTP/2 (prior knowledge), each
// for 10 seconds at 1, 8 and 64 connections, on one snippet, the group
// list and the snippet list. Reported per run: requests per second, the
// 99th percentile latency and the answer's body size. Target: at least
// 50,000 requests per second for one snippet at 8 connections on each
// protocol, with p99 under 2 ms. The OpenAPI document, at 8 connections,
// shows what the server costs without the store.
//
// Beside each run, in the same run and under the same load generator,
// nginx from Debian serves the same answer bytes as static files (see
// nginx.h): `nginx_req/s` and `x_nginx`, our requests per second over its,
// and `nginx_p99_ms`. Targets at 8 connections: the snippet list and the group list at
// least 0.5x nginx, one snippet at least 1.0x on each protocol. Resident
// memory before the run and 1 s after it (`rss_rest_MiB`,
// `rss_after_MiB`): back within 10 % of rest.
//
// Another user's flood: children running as `nobody` keep 20,000
// connections open for 10 s, opening a new one for each the server closes
// (two children of 10,000, as a descriptor limit of 20,000 allows),
// while the user's own client asks for one snippet on a kept-alive
// connection, and for every tenth on a new connection. Reported: this
// process's descriptors and resident memory at rest, at their most during
// the flood and after it, the time from the flood's last connection being
// closed to the descriptors being back at rest, the own client's p50 and
// p99 in each phase (and the p99 and failures of its new connections), and
// the connections the flood made. Targets: the own client's p99 under 10 ms during the flood,
// descriptors back at rest within 1 s, resident memory within 10 % of rest
// after it. Needs root (to switch the child to `nobody`).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library_data.h"
#include "memory.h"
#include "nginx.h"
#include "temp_store.h"
#include "wrk.h"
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

using bench_load::Figures;
using bench_load::milliseconds;
using bench_load::run;
using bench_load::wrk;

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

// Where nginx serves each route's bytes: flat names, since one snippet's
// path lies below the snippet list's.
std::string static_name(Route route) {
  switch (route) {
    case Route::kSnippet: return "snippet.json";
    case Route::kGroups: return "groups.json";
    case Route::kSnippets: return "snippets.json";
    case Route::kOpenApi: return "openapi.json";
  }
  return "none";
}

// nginx serving every route's answer bytes (as the routes make them
// afresh), each route's under its flat name.
bench_nginx::Nginx& nginx() {
  static bench_nginx::Nginx n([] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Route route : {Route::kSnippet, Route::kGroups, Route::kSnippets, Route::kOpenApi}) {
      files.emplace_back(static_name(route), tvl_local_api::route(*served().db, "GET", path(route)).body);
    }
    return files;
  }());
  return n;
}

// Our server's run, then 1 s later the reference's under the same load,
// with this process's resident memory before and after ours: counted as
// every row of this file counts them.
template <class Ours, class Theirs>
void side_by_side(benchmark::State& state, const Ours& ours, const Theirs& theirs) {
  Figures figures;
  Figures reference;
  double rest = 0;
  double after = 0;
  for (auto _ : state) {
    rest = bench_memory::resident_mib();
    figures = ours();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after = bench_memory::resident_mib();
    reference = theirs();
    state.SetIterationTime(2 * kSeconds);
  }
  state.counters["req/s"] = figures.requests_per_second;
  state.counters["p99_ms"] = figures.p99_ms;
  state.counters["nginx_req/s"] = reference.requests_per_second;
  state.counters["nginx_p99_ms"] = reference.p99_ms;
  state.counters["x_nginx"] =
      reference.requests_per_second > 0 ? figures.requests_per_second / reference.requests_per_second : 0;
  state.counters["p99_x_nginx"] = reference.p99_ms > 0 ? figures.p99_ms / reference.p99_ms : 0;
  state.counters["rss_rest_MiB"] = rest;
  state.counters["rss_after_MiB"] = after;
}

void report(benchmark::State& state, bool http2, Route route) {
  auto& s = served();
  auto& reference = nginx();
  if (!reference.running()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  const std::string target = path(route);
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + target;
  const auto load = [&](const std::string& at) { return http2 ? h2load(at, connections) : wrk(at, connections, kSeconds); };
  side_by_side(state, [&] { return load(url); }, [&] { return load(reference.url(http2, static_name(route))); });
  state.counters["body_bytes"] = static_cast<double>(tvl_local_api::route(*s.db, "GET", target).body.size());
  if (connections == 8) {
    if (route == Route::kSnippet) state.SetLabel("target >= 50000 req/s, p99 < 2 ms, x_nginx >= 1.0");
    if (route == Route::kSnippets || route == Route::kGroups) state.SetLabel("target x_nginx >= 0.5, rss_after within 10 % of rss_rest");
  }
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

// --- the snippet list, kept as gzip or as made -----------------------------

// The snippet list of 10,000 and 100,000 snippets (two files each, the
// shape of the program's memory benchmark: 4 and 40 MiB), over HTTP/1.1
// by wrk at 8 connections for 10 s, asked with and without
// "Accept-Encoding: gzip", beside nginx sending the same bytes: the list,
// and the gzip form our server sends (a ".gz" file beside it, which
// `gzip_static` sends to a client that takes gzip). Before the runs the
// list is made and its gzip form waited for, 10 s at most: a list kept
// only as made (small, or a build that keeps no gzip form) is sent as it
// is to both. Reported as the other rows, with `p99_x_nginx` (our p99 over
// nginx's, target <= 2), `gzip_kept` and the bytes a request reads.
struct LargeServed : bench_store::TempStore {
  tvl_local_api::LocalApi api;
  std::uint16_t port = 0;
  std::string url;
  std::string list;
  std::string gzipped;  // empty when the server sends none

  explicit LargeServed(int snippets) : TempStore("api-list-" + std::to_string(snippets)) {
    (void)bench_library::fill_library(*db, {.top_groups = snippets / 100});
    port = tvl_testing::free_loopback_port();
    tvl_models::Config config;
    config.local_api_enabled = true;
    config.local_api_port = port;
    if (!api.reload_with_config(db, config)) std::abort();
    url = "http://127.0.0.1:" + std::to_string(port) + "/api/snippets";
    list = tvl_local_api::route(*db, "GET", "/api/snippets").body;
    (void)run({"curl", "-s", "-o", "/dev/null", url});
    for (int i = 0; i < 100; ++i) {
      const std::string encoding = run({"curl", "-s", "-o", "/dev/null", "-H", "Accept-Encoding: gzip", "-w",
                                        "%header{content-encoding}", url});
      if (encoding == "gzip") {
        gzipped = run({"curl", "-s", "-H", "Accept-Encoding: gzip", url});
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~LargeServed() { (void)api.reload_with_config(db, tvl_models::Config{}); }
};

LargeServed& large_served(int snippets) {
  static std::map<int, std::unique_ptr<LargeServed>> made;
  auto& slot = made[snippets];
  if (!slot) slot = std::make_unique<LargeServed>(snippets);
  return *slot;
}

void BM_Http1SnippetList(benchmark::State& state) {
  const int snippets = static_cast<int>(state.range(0));
  const bool gzip = state.range(1) != 0;
  auto& s = large_served(snippets);
  std::vector<std::pair<std::string, std::string>> files = {{"snippets.json", s.list}};
  if (!s.gzipped.empty()) files.emplace_back("snippets.json.gz", s.gzipped);
  bench_nginx::Nginx reference(files);
  if (!reference.running()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::vector<std::string> headers =
      gzip ? std::vector<std::string>{"Accept-Encoding: gzip"} : std::vector<std::string>{};
  side_by_side(state, [&] { return wrk(s.url, 8, kSeconds, {}, headers); },
               [&] { return wrk(reference.url(false, "snippets.json"), 8, kSeconds, {}, headers); });
  state.counters["gzip_kept"] = s.gzipped.empty() ? 0 : 1;
  state.counters["body_bytes"] = static_cast<double>(gzip && !s.gzipped.empty() ? s.gzipped.size() : s.list.size());
  state.SetLabel("target p99_x_nginx <= 2");
}
BENCHMARK(BM_Http1SnippetList)
    ->ArgNames({"snippets", "gzip"})
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// --- another user's flood ---------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr int kFloodConnections = 20'000;
constexpr int kFloodProcesses = 2;
constexpr auto kFloodTime = std::chrono::seconds(10);
constexpr auto kQuietTime = std::chrono::seconds(3);

// Every descriptor this process may have is taken when even the listing
// cannot open one.
std::size_t open_descriptors() {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  if (error) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
  }
  std::size_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count - 1;  // the listing's own
}

// The child's flood, after the fork: system calls only, on room made
// before it. `stop` becomes readable when the flood is to end; the count
// of connections made is written to `report`.
[[noreturn]] void flood(std::uint16_t port, uid_t user, gid_t group, std::vector<pollfd>& fds, int stop,
                        int stop_writer, int report) {
  // Held here, the writer would keep the end of `stop` from ever coming.
  ::close(stop_writer);
  rlimit room{};
  ::getrlimit(RLIMIT_NOFILE, &room);
  room.rlim_cur = room.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &room) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 ||
      ::setuid(user) != 0) {
    ::_exit(126);
  }
  const sockaddr_in address = tvl_testing::loopback_address(port);
  long long made = 0;
  const auto connect_one = [&](pollfd& entry) {
    entry = {::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), POLLIN, 0};
    if (entry.fd < 0) return;
    (void)::connect(entry.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ++made;
  };
  fds.back() = {stop, POLLIN, 0};
  for (std::size_t i = 0; i + 1 < fds.size(); ++i) connect_one(fds[i]);
  for (;;) {
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    if (fds.back().revents != 0) break;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents == 0 && fds[i].fd >= 0) continue;
      if (fds[i].fd >= 0) ::close(fds[i].fd);
      connect_one(fds[i]);
    }
  }
  for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
  [[maybe_unused]] const auto written = ::write(report, &made, sizeof made);
  ::_exit(0);
}

// Sends the request and reads its whole answer.
bool answered(int fd, const std::string& request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char chunk[65536];
  for (;;) {
    const auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = buffer.find("content-length: ");
      if (at == std::string::npos || at > head_end) return false;
      // Only the header's digits: the rest may be megabytes of body.
      const std::size_t length = std::stoul(buffer.substr(at + 16, 20));
      if (buffer.size() >= head_end + 4 + length) {
        buffer.erase(0, head_end + 4 + length);
        return true;
      }
    }
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// The user's own client: one snippet after the other on a kept-alive
// connection, and every tenth on a connection of its own (connect, ask,
// read the answer), as a program that starts meanwhile would. Each
// request's time is kept with the phase it fell in; one that fails to
// connect or to be answered counts as a failure of that phase.
class OwnClient {
 public:
  enum Kind { kKept, kFresh };

  OwnClient(std::uint16_t port, std::string target)
      : port_(port),
        request_("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n") {
    thread_ = std::thread([this] { run(); });
  }
  ~OwnClient() {
    done_ = true;
    thread_.join();
  }
  void set_phase(int phase) { phase_ = phase; }
  // p50 and p99 of a phase, in ms.
  std::pair<double, double> percentiles(int phase, Kind kind) {
    std::lock_guard lock(mutex_);
    auto times = times_[phase][kind];
    if (times.empty()) return {0, 0};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
  }
  std::size_t failures(int phase) {
    std::lock_guard lock(mutex_);
    return failures_[phase];
  }

 private:
  static int connected(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = tvl_testing::loopback_address(port);
    const timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void run() {
    int kept = -1;
    std::string buffer;
    for (int n = 0; !done_; ++n) {
      const int phase = phase_;
      const Kind kind = n % 10 == 9 ? kFresh : kKept;
      const auto start = Clock::now();
      bool ok = false;
      if (kind == kFresh) {
        const int fd = connected(port_);
        std::string own_buffer;
        ok = fd >= 0 && answered(fd, request_, own_buffer);
        if (fd >= 0) ::close(fd);
      } else {
        if (kept < 0) {
          kept = connected(port_);
          buffer.clear();
        }
        ok = kept >= 0 && answered(kept, request_, buffer);
        if (!ok && kept >= 0) {
          ::close(kept);
          kept = -1;
        }
      }
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::lock_guard lock(mutex_);
      if (ok) {
        times_[phase][kind].push_back(took);
      } else {
        ++failures_[phase];
      }
    }
    if (kept >= 0) ::close(kept);
  }

  std::uint16_t port_;
  std::string request_;
  std::atomic<bool> done_{false};
  std::atomic<int> phase_{0};
  std::mutex mutex_;
  std::vector<double> times_[3][2];
  std::size_t failures_[3] = {};
  std::thread thread_;
};

// The most descriptors and resident memory seen while it runs.
class Sampler {
 public:
  Sampler() {
    thread_ = std::thread([this] {
      while (!done_) {
        const auto fds = open_descriptors();
        const double rss = bench_memory::resident_mib();
        {
          std::lock_guard lock(mutex_);
          most_fds_ = std::max(most_fds_, fds);
          most_rss_ = std::max(most_rss_, rss);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Sampler() {
    done_ = true;
    thread_.join();
  }
  std::pair<std::size_t, double> most() {
    std::lock_guard lock(mutex_);
    return {most_fds_, most_rss_};
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::size_t most_fds_ = 0;
  double most_rss_ = 0;
  std::thread thread_;
};

void BM_AnotherUsersFlood(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root, to switch the flood's child to nobody");
    return;
  }
  // As many descriptors as this process may have: the server's own limit
  // on connections is half of them.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  auto& s = served();
  const std::string target = "/api/snippets/" + s.snippet;

  for (auto _ : state) {
    OwnClient own(s.port, target);
    std::this_thread::sleep_for(kQuietTime);
    const std::size_t rest_fds = open_descriptors();
    const double rest_rss = bench_memory::resident_mib();

    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
      state.SkipWithError("no user nobody");
      return;
    }
    std::vector<pollfd> fds(kFloodConnections / kFloodProcesses + 1);
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) std::abort();
    own.set_phase(1);
    std::optional<Sampler> sampler(std::in_place);
    std::vector<std::pair<pid_t, int>> children;  // and the read end of each one's report
    for (int i = 0; i < kFloodProcesses; ++i) {
      int report[2];
      if (::pipe2(report, O_CLOEXEC) != 0) std::abort();
      const pid_t child = ::fork();
      if (child == 0) flood(s.port, nobody->pw_uid, nobody->pw_gid, fds, stop[0], stop[1], report[1]);
      ::close(report[1]);
      children.emplace_back(child, report[0]);
    }
    ::close(stop[0]);
    std::this_thread::sleep_for(kFloodTime);
    ::close(stop[1]);
    long long made = 0;
    for (const auto& [child, report] : children) {
      long long theirs = 0;
      if (::read(report, &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs)) made += theirs;
      ::close(report);
      int status = 0;
      ::waitpid(child, &status, 0);
    }
    // Every connection of the flood is closed now.
    const auto closed = Clock::now();
    while (open_descriptors() > rest_fds && Clock::now() - closed < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double back_ms = std::chrono::duration<double, std::milli>(Clock::now() - closed).count();
    const auto [flood_fds, flood_rss] = sampler->most();
    sampler.reset();
    own.set_phase(2);
    std::this_thread::sleep_for(kQuietTime);
    const std::size_t after_fds = open_descriptors();
    const double after_rss = bench_memory::resident_mib();

    const char* phases[] = {"rest", "flood", "after"};
    for (int phase = 0; phase < 3; ++phase) {
      const std::string name = phases[phase];
      const auto [kept_p50, kept_p99] = own.percentiles(phase, OwnClient::kKept);
      const double fresh_p99 = own.percentiles(phase, OwnClient::kFresh).second;
      state.counters["p50_" + name + "_ms"] = kept_p50;
      state.counters["p99_" + name + "_ms"] = kept_p99;
      state.counters["p99_" + name + "_new_connection_ms"] = fresh_p99;
      state.counters["own_failures_" + name] = static_cast<double>(own.failures(phase));
    }
    state.counters["fds_rest"] = static_cast<double>(rest_fds);
    state.counters["fds_flood_max"] = static_cast<double>(flood_fds);
    state.counters["fds_after"] = static_cast<double>(after_fds);
    state.counters["fds_back_ms"] = back_ms;
    state.counters["rss_rest_MiB"] = rest_rss;
    state.counters["rss_flood_max_MiB"] = flood_rss;
    state.counters["rss_after_MiB"] = after_rss;
    state.counters["flood_connections"] = static_cast<double>(made);
    state.SetIterationTime(std::chrono::duration<double>(kFloodTime + 2 * kQuietTime).count());
  }
  state.SetLabel("target: p99_flood < 10 ms, fds_back < 1000 ms, rss_after within 10 % of rss_rest");
}
BENCHMARK(BM_AnotherUsersFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// --- the first list after a start ------------------------------------------

// A library of the argument's snippets (10,000 or 100,000, a hundred in
// each top group and its nine sub-groups) and twice as many files is
// written once; each round opens it afresh, as the program does when it
// starts, starts the server on it, and times the first GET /api/snippets
// on a new connection (connect, ask, the whole answer read), then a
// second one. Target at 100,000: the first within 200 ms in every round
// (`first_max_ms`).
void BM_FirstListAfterAStart(benchmark::State& state) {
  const auto snippets = static_cast<int>(state.range(0));
  static std::map<int, std::unique_ptr<bench_store::TempStore>> stores;
  auto& store = stores[snippets];
  if (!store) {
    store = std::make_unique<bench_store::TempStore>("api-" + std::to_string(snippets));
    (void)bench_library::fill_library(*store->db, {.top_groups = snippets / 100});
    // Closed: each round opens it as a start does.
    store->db.reset();
  }
  double first_ms = 0;
  double second_ms = 0;
  double body_mib = 0;
  std::vector<double> firsts;
  for (auto _ : state) {
    std::shared_ptr<tvl_db::Database> db = bench_store::open_keyless(store->dir);
    tvl_local_api::LocalApi api;
    tvl_models::Config config;
    config.local_api_enabled = true;
    config.local_api_port = tvl_testing::free_loopback_port();
    if (!api.reload_with_config(db, config)) std::abort();
    const std::string request = "GET /api/snippets HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(config.local_api_port) + "\r\n\r\n";
    const auto timed = [&] {
      const auto start = Clock::now();
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = tvl_testing::loopback_address(config.local_api_port);
      std::string buffer;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          !answered(fd, request, buffer)) {
        std::abort();
      }
      ::close(fd);
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    first_ms = timed();
    firsts.push_back(first_ms);
    second_ms = timed();
    body_mib = static_cast<double>(tvl_local_api::route(*db, "GET", "/api/snippets").body.size()) / (1 << 20);
    (void)api.reload_with_config(db, tvl_models::Config{});
    state.SetIterationTime(first_ms / 1000);
  }
  state.counters["first_ms"] = first_ms;
  // Every round's, not only the last's: the spread at the machine's load.
  state.counters["first_min_ms"] = firsts.empty() ? 0 : *std::min_element(firsts.begin(), firsts.end());
  state.counters["first_max_ms"] = firsts.empty() ? 0 : *std::max_element(firsts.begin(), firsts.end());
  state.counters["second_ms"] = second_ms;
  state.counters["body_MiB"] = body_mib;
  state.SetLabel("target: first_ms <= 200");
}
BENCHMARK(BM_FirstListAfterAStart)->Arg(10000)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
