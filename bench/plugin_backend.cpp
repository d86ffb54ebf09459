// Plug-in back ends on the real path: a one-shot echo back end from
// spawn to answer (python3 and node), and the calls per second an
// http-mode back end (python3's threading server) takes through the
// registry with 1 and 8 callers. A store on a temp dir; back ends laid
// out in a folder of the run's own.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "targets.h"
#include "tavrel_lib/plugin/backend_run.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tvl_db/database.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"

namespace {

namespace fs = std::filesystem;
namespace plugin = tavrel_lib::plugin;
using nlohmann::json;

constexpr const char* kPythonEcho = "import sys\nsys.stdout.write(sys.stdin.read() + '\\n')\n";
constexpr const char* kNodeEcho =
    "let s = ''; process.stdin.on('data', (d) => (s += d)); process.stdin.on('end', () => console.log(s));\n";
constexpr const char* kPythonServer = R"(import os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The head and body in one segment: sent in two, the second waits for
    # the client's delayed acknowledgement (40 ms a call).
    wbufsize = 1 << 16
    disable_nagle_algorithm = True
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", int(os.environ["TAVREL_BACKEND_PORT"])), Handler).serve_forever()
)";

struct World {
  fs::path dir = fs::temp_directory_path() / ("bench-plugin-backend-" + std::to_string(::getpid()));
  std::shared_ptr<tvl_db::Database> db;
  std::string group;
  plugin::backend::BackendPlaces places;

  World() {
    fs::create_directories(dir / "work");
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    db = std::shared_ptr<tvl_db::Database>(std::move(*tvl_db::Database::open((dir / "db").string(), options)));
    group = db->create_group("plug-ins", *db->create_root_group())->key;
    places = {dir / "work", std::unexpected(std::string("no npm folder"))};
  }
  ~World() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string plugin(const json& backend, const std::string& entry, const std::string& program) {
    json raw = {{"description", "bench"}, {"public", false},
                {"files", {{{"filename", "plugin.json"}, {"content", json{{"backend", backend}}.dump()}, {"env", ""},
                            {"abbr", ""}},
                           {{"filename", entry}, {"content", program}, {"env", ""}, {"abbr", ""}}}}};
    return db->create_snippet(group, raw.dump())->key;
  }
};

World& world() {
  static World w;
  return w;
}

// `prefix`: the settings' folders searched first for the runtime (here a
// version manager's shim, a shell script, comes first on the search path).
void BM_OneShotSpawnToAnswer(benchmark::State& state, const char* runtime, const char* entry, const char* program,
                             const char* prefix) {
  auto& w = world();
  (void)w.db->update_config([&](tvl_models::Config& c) {
    c.plugin_backend_path_prefix = *prefix ? std::vector<std::string>{prefix} : std::vector<std::string>{};
  });
  const auto key = w.plugin({{"runtime", runtime}, {"entry", entry}}, entry, program);
  bench_targets::Stopwatch watch;
  for (auto _ : state) {
    watch.lap([&] {
      const auto answer = plugin::backend::run_backend(*w.db, w.places, key, "echo", json{{"n", 1}});
      if (!answer || (*answer)["method"] != "echo") state.SkipWithError(answer ? "wrong answer" : answer.error().c_str());
    });
  }
  const double ms = watch.mean_ms();
  state.SetLabel(bench_targets::verdict(std::string(runtime) + " echo, spawn to answer", ms, 100, "ms"));
}
BENCHMARK_CAPTURE(BM_OneShotSpawnToAnswer, python3, "python3", "main.py", kPythonEcho, "")
    ->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_OneShotSpawnToAnswer, python3_usr_bin, "python3", "main.py", kPythonEcho, "/usr/bin")
    ->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(BM_OneShotSpawnToAnswer, node, "node", "main.js", kNodeEcho, "")
    ->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_HttpModeCalls(benchmark::State& state) {
  auto& w = world();
  static plugin::BackendServerRegistry registry({.places = [] { return world().places; }});
  static const std::string key =
      w.plugin({{"runtime", "python3"}, {"entry", "server.py"}, {"mode", "http"}}, "server.py", kPythonServer);
  if (state.thread_index() == 0) (void)registry.request(*w.db, key, "warm", nullptr);  // started outside the count
  for (auto _ : state) {
    const auto answer = registry.request(*w.db, key, "echo", json{{"n", 1}});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.SetLabel(std::to_string(state.threads()) + " caller(s); target with 8: at least 1000 calls/s");
  }
}
BENCHMARK(BM_HttpModeCalls)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace
