// The MCP server under load, on a real store of 10,000 snippets, served by
// the real server on 127.0.0.1: wrk POSTs one JSON-RPC request over
// HTTP/1.1 keep-alive for 10 seconds at 1, 8 and 64 connections, for
// "ping", "tools/list" and "tools/call" of list_snippets (limit 50).
// Reported per run: requests per second and the 99th percentile latency.
// Target: at least 10,000 pings per second at 8 connections. The same runs
// again with 100 event streams (GET /sse) held open the whole time, which
// must not lower the pings per second by more than 10 %.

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
#include "temp_store.h"
#include "tvl_db/database.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_models/config.h"
#include "tvl_models/record_key.h"
#include "tvl_testing/ports.h"
#include "wrk.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kStreams = 100;

struct Served : bench_store::TempStore {
  tvl_mcp::McpServer server;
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

void report(benchmark::State& state, Method method, bool streams) {
  auto& s = served();
  const int connections = static_cast<int>(state.range(0));
  const std::string name = method == Method::kPing ? "ping" : method == Method::kToolsList ? "list" : "call";
  const std::string body =
      method == Method::kPing        ? R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
      : method == Method::kToolsList ? R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                     : R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                                       R"({"name":"list_snippets","arguments":{"limit":50}}})";
  const std::string script = script_for(name, body);
  const std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/mcp";
  bench_load::Figures figures;
  {
    std::optional<Streams> open;
    if (streams) open.emplace(s.port, kStreams);
    for (auto _ : state) {
      figures = bench_load::wrk(url, connections, kSeconds, script);
      state.SetIterationTime(kSeconds);
    }
  }
  std::filesystem::remove(script);
  state.counters["req/s"] = figures.requests_per_second;
  state.counters["p99_ms"] = figures.p99_ms;
  if (method == Method::kPing && connections == 8) {
    state.SetLabel(streams ? "within 10 % of the run without streams" : "target >= 10000 req/s");
  }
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
