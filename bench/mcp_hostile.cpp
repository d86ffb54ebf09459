// The MCP server's memory through rounds of hostile requests, served by the
// real server on 127.0.0.1 over HTTP/1.1, each request on a connection of
// its own as a scanning client sends them: a batch of 20,000 "ping"
// requests and a body nested 500,000 deep (both refused, 422), a call whose
// arguments hold 20,000 entries and a method name of 1 MiB (each answered
// with a JSON-RPC error), a body past the limit (413) and 2,000 small
// requests that do not read (400). Reported after each of four rounds,
// once what the round freed has settled: the resident set and the heap in
// use, both over the server's start. Targets: the resident set after the
// fourth round within 16 MiB of the first's, and the heap in use within
// 1 MiB of the start (what a refused request read is freed, and nothing
// kept grows with the requests).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory.h"
#include "temp_store.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_models/config.h"
#include "tvl_testing/ports.h"

namespace {

constexpr int kRounds = 4;

// POSTs `body` to /mcp on a connection of its own and reads the answer to
// its end; the status, 0 when none came.
int post(std::uint16_t port, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = tvl_testing::loopback_address(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) std::abort();
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\ncontent-type: application/json\r\nconnection: close\r\ncontent-length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // refused before the whole body: the answer says so
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char chunk[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

std::string batch(int entries) {
  std::string body = "[";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) body += ',';
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  }
  return body + "]";
}

std::string call_with_entries(int entries) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_snippets","arguments":{"limit":[)";
  for (int i = 0; i < entries; ++i) body += (i > 0 ? ",{\"a\":" : "{\"a\":") + std::to_string(i) + "}";
  return body + "]}}}";
}

struct Hostile : bench_store::TempStore {
  std::shared_ptr<tvl_mcp::hooks::McpHost> host = std::make_shared<tvl_mcp::hooks::NoopHost>();
  tvl_mcp::McpServer server{{}, host};
  std::uint16_t port = 0;
  std::vector<std::string> bodies;

  Hostile() : TempStore("mcp-hostile") {
    port = tvl_testing::free_loopback_port();
    tvl_models::Config config;
    config.mcp_server_enabled = true;
    config.mcp_server_port = port;
    if (!server.reload_with_config(db, config)) std::abort();
    bodies.push_back(batch(20000));
    bodies.push_back(std::string(500000, '[') + std::string(500000, ']'));
    bodies.push_back(call_with_entries(20000));
    bodies.push_back(R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(1 << 20, 'm') + "\"}");
    bodies.push_back(std::string(tvl_mcp::kMaxBodyBytes + 1, ' '));
  }
  ~Hostile() { (void)server.reload_with_config(db, tvl_models::Config{}); }

  void round() {
    // Each is answered as a client that sends it is: refused, or with a
    // JSON-RPC error.
    constexpr int kStatuses[] = {422, 422, 200, 200, 413};
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const int status = post(port, bodies[b]);
      if (status != kStatuses[b]) {
        std::fprintf(stderr, "request %zu answered %d, not %d\n", b, status, kStatuses[b]);
        std::abort();
      }
    }
    for (int i = 0; i < 2000; ++i) {
      if (post(port, R"({"jsonrpc":"2.0","id":)" + std::to_string(i)) != 400) std::abort();
    }
  }
};

void BM_HostileRounds(benchmark::State& state) {
  std::vector<double> resident(kRounds);
  std::vector<double> heap(kRounds);
  double resident_start = 0;
  double heap_start = 0;
  for (auto _ : state) {
    Hostile hostile;
    bench_memory::settle_heap();
    resident_start = bench_memory::resident_mib();
    heap_start = bench_memory::heap_in_use_mib();
    for (int r = 0; r < kRounds; ++r) {
      hostile.round();
      state.PauseTiming();
      bench_memory::settle_heap();
      resident[r] = bench_memory::resident_mib() - resident_start;
      heap[r] = bench_memory::heap_in_use_mib() - heap_start;
      state.ResumeTiming();
    }
  }
  for (int r = 0; r < kRounds; ++r) {
    state.counters["rss_MiB_" + std::to_string(r + 1)] = resident[r];
    state.counters["heap_MiB_" + std::to_string(r + 1)] = heap[r];
  }
  state.counters["rss_start_MiB"] = resident_start;
  state.SetLabel(bench_targets::verdict("resident growth from round 1 to 4", resident[kRounds - 1] - resident[0], 16,
                                        "MiB") +
                 "; " + bench_targets::verdict("heap in use over the start", heap[kRounds - 1], 1, "MiB"));
}
BENCHMARK(BM_HostileRounds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
