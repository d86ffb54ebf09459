// The MCP server under load, on a real store of 10,000 snippets, served by
// the real server on 127.0.0.1: wrk POSTs one JSON-RPC request over
// HTTP/1.1 keep-alive for 10 seconds at 1, 8 and 64 connections, for
// "ping", "tools/list" and "tools/call" of list_snippets (limit 50).
// Reported per run: requests per second and the 99th percentile latency.
// Target: at least 10,000 pings per second at 8 connections. The same runs
// again with 100 event streams (GET /sse) held open the whole time, which
// must not lower the pings per second by more than 10 %.
//
// Beside each run without streams, in the same iteration and under the
// same load generator, nginx answers the same POSTs with the same answer
// bytes (nginx.h): `nginx_req/s`, `nginx_p99_ms`, and `x_nginx`, our
// requests per second over its. Target at 8 connections: tools/list and
// the list_snippets call at least 1.0x nginx.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "library_data.h"
#include "nginx.h"
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/jsonrpc.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_models/config.h"
#include "tvl_models/record_key.h"
#include "tvl_testing/ports.h"
#include "wrk.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kStreams = 100;

struct Served : bench_store::TempStore {
  std::shared_ptr<tvl_mcp::hooks::McpHost> host = std::make_shared<tvl_mcp::hooks::NoopHost>();
  tvl_mcp::McpServer server{{}, host};
  std::uint16_t port = 0;

  Served() : TempStore("mcp") {
    // 50 + 450 = 500 groups of 20 snippets: 10,000 snippets.
    (void)bench_library::fill_library(*db, {.top_groups = 50, .sub_groups_each = 9, .snippets_per_group = 20});
    port = tvl_testing::free_loopback_port();
    tvl_models::Config config;
    config.mcp_server_enabled = true;
    config.mcp_server_port = port;
    if (!server.reload_with_config(db, config)) std::abort();
  }
  ~Served() { (void)server.reload_with_config(db, tvl_models::Config{}); }
};

Served& served() {
  static Served s;
  return s;
}

// Event streams held open, as idle MCP clients hold them.
class Streams {
 public:
  Streams(std::uint16_t port, int count) {
    const std::string request = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in at = tvl_testing::loopback_address(port);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        std::abort();
      }
      char first[256];
      if (::recv(fd, first, sizeof first, 0) <= 0) std::abort();
      fds_.push_back(fd);
    }
  }
  ~Streams() {
    for (const int fd : fds_) ::close(fd);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

 private:
  std::vector<int> fds_;
};

// A wrk script that POSTs `body` as JSON.
std::string script_for(const std::string& name, const std::string& body) {
  const auto path = std::filesystem::temp_directory_path() / ("tavrel-bench-mcp-" + name + "-" +
                                                               tvl_models::new_uuid() + ".lua");
  std::ofstream(path) << "wrk.method = \"POST\"\n"
                      << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                      << "wrk.body = [[" << body << "]]\n";
  return path.string();
}

enum class Method { kPing, kToolsList, kListSnippets };

constexpr Method kMethods[] = {Method::kPing, Method::kToolsList, Method::kListSnippets};

std::string name_of(Method method) {
  return method == Method::kPing ? "ping" : method == Method::kToolsList ? "list" : "call";
}

std::string body_of(Method method) {
  return method == Method::kPing        ? R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
         : method == Method::kToolsList ? R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                        : R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                                          R"({"name":"list_snippets","arguments":{"limit":50}}})";
}

// nginx answering each method's request with the bytes the dispatcher
// writes for it.
bench_nginx::Nginx& nginx() {
  static bench_nginx::Nginx n([] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const Method method : kMethods) {
      auto response = tvl_mcp::handle_jsonrpc(*served().db, served().host, tvl_mcp::read_request(body_of(method)).value());
      files.emplace_back(name_of(method) + ".json", tvl_mcp::write_response(*response));
    }
    return files;
  }());
  return n;
}

void report(benchmark::State& state, Method method, bool streams) {
  auto& s = served();
  auto& reference = nginx();
  if (!reference.running()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  const std::string name = name_of(method);
  const std::string script = script_for(name, body_of(method));
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/mcp";
  bench_load::Figures figures;
  bench_load::Figures theirs;
  {
    std::optional<Streams> open;
    if (streams) open.emplace(s.port, kStreams);
    for (auto _ : state) {
      figures = bench_load::wrk(url, connections, kSeconds, script);
      if (!streams) theirs = bench_load::wrk(reference.url(false, name + ".json"), connections, kSeconds, script);
      state.SetIterationTime(streams ? kSeconds : 2 * kSeconds);
    }
  }
  std::filesystem::remove(script);
  state.counters["req/s"] = figures.requests_per_second;
  state.counters["p99_ms"] = figures.p99_ms;
  if (!streams) {
    state.counters["nginx_req/s"] = theirs.requests_per_second;
    state.counters["nginx_p99_ms"] = theirs.p99_ms;
    state.counters["x_nginx"] =
        theirs.requests_per_second > 0 ? figures.requests_per_second / theirs.requests_per_second : 0;
  }
  if (method == Method::kPing && connections == 8) {
    state.SetLabel(streams ? "within 10 % of the run without streams" : "target >= 10000 req/s");
  }
  if (method != Method::kPing && connections == 8 && !streams) state.SetLabel("target x_nginx >= 1.0");
}

void BM_Ping(benchmark::State& state) { report(state, Method::kPing, false); }
void BM_ToolsList(benchmark::State& state) { report(state, Method::kToolsList, false); }
void BM_ListSnippets(benchmark::State& state) { report(state, Method::kListSnippets, false); }
void BM_PingWith100Streams(benchmark::State& state) { report(state, Method::kPing, true); }
void BM_ToolsListWith100Streams(benchmark::State& state) { report(state, Method::kToolsList, true); }
void BM_ListSnippetsWith100Streams(benchmark::State& state) { report(state, Method::kListSnippets, true); }

#define LOAD(name) BENCHMARK(name)->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)
LOAD(BM_Ping);
LOAD(BM_ToolsList);
LOAD(BM_ListSnippets);
LOAD(BM_PingWith100Streams);
LOAD(BM_ToolsListWith100Streams);
LOAD(BM_ListSnippetsWith100Streams);

}  // namespace
