#pragma once

// Back-end programs for the tests, as a plug-in stores them, and a plug-in
// store whose back ends are laid out in a folder of the test's own.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_store.h"
#include "tavrel_lib/plugin/backend_run.h"

namespace tavrel_lib::plugin {

// A python3 back end that does what the request's method says.
inline constexpr const char* kPythonBackend = R"(import json, os, sys, time
request = json.loads(sys.stdin.read())
method, payload = request["method"], request["payload"]
if method == "echo":
    print(json.dumps(request, separators=(",", ":")))
elif method == "nothing":
    pass
elif method == "number":
    print("42")
elif method == "word":
    print("hello")
elif method == "crlf":
    sys.stdout.write('  {"a": 1}  \r\n{"b": 2}\n')
elif method == "log":
    print("starting up")
    print(json.dumps({"ok": True}))
elif method == "fail":
    sys.stderr.write("boom\n")
    sys.exit(1)
elif method == "sleep":
    time.sleep(payload)
    print("slept")
elif method == "big":
    sys.stdout.write("x" * 200000 + "\n")
elif method == "cwd":
    print(json.dumps(os.getcwd()))
elif method == "bytes":
    print(json.dumps(open(payload, "rb").read().hex()))
)";

// The same protocol in node, for echo and failure.
inline constexpr const char* kNodeBackend = R"(let input = "";
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const request = JSON.parse(input);
  if (request.method === "fail") {
    process.stderr.write("node says no\n");
    process.exit(1);
  }
  process.stdout.write(JSON.stringify(request) + "\n");
});
)";

// An http-mode back end on TAVREL_BACKEND_PORT: answers its pid, the
// request and the Host it was sent; "boom" answers 500, "crash" ends it.
inline constexpr const char* kPythonServer = R"(import json, os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if request["method"] == "crash":
            os._exit(3)
        if request["method"] == "boom":
            status, body = 500, b"boom"
        else:
            status = 200
            body = json.dumps({"pid": os.getpid(), "request": request, "host": self.headers["Host"]}).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", int(os.environ["TAVREL_BACKEND_PORT"])), Handler).serve_forever()
)";

class BackendStore : public PluginStore {
 protected:
  BackendStore() {
    std::filesystem::create_directories(work_);
    places_ = {work_, std::unexpected(std::string("no npm folder"))};
  }

  // A plug-in whose manifest's "backend" is `backend` and whose entry
  // file `entry` holds `program`, with further files.
  std::string backend_plugin(const nlohmann::json& backend, const std::string& entry, const std::string& program,
                             std::vector<std::pair<std::string, std::string>> more = {}) {
    more.insert(more.begin(), {entry, program});
    more.insert(more.begin(), {"plugin.json", nlohmann::json{{"title", "Echo"}, {"backend", backend}}.dump()});
    return snippet(more);
  }
  std::string python_plugin() {
    return backend_plugin({{"runtime", "python3"}, {"entry", "main.py"}}, "main.py", kPythonBackend);
  }
  std::string server_plugin() {
    return backend_plugin({{"runtime", "python3"}, {"entry", "server.py"}, {"mode", "http"}}, "server.py",
                          kPythonServer);
  }

  std::filesystem::path work_ = dir_ / "work";
  backend::BackendPlaces places_;
};

}  // namespace tavrel_lib::plugin
