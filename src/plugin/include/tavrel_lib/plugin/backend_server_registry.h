#pragma once

// The long-lived plug-in back ends this process started: for each plug-in
// whose manifest asks for "http" mode, one local HTTP server (its program
// told its port in TAVREL_BACKEND_PORT), started on the first call, kept
// between calls and handed each call as a POST of {"method", "payload"} to
// 127.0.0.1. A server is stopped when it has been idle longer than the idle
// time-out, when the instance limit needs its place (the least recently
// used goes), when a call to it fails, when it is stopped by name, and at
// exit; stopping one ends every process it started and reaps them. Before
// its first call, the listener on its port is checked to be the server's
// own, so that another program that took the port in the meantime is
// never sent a call. Safe from any thread: the one lock is held only for
// in-memory work and the choice of a port, never while a server starts, is
// waited for or is called.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavrel_lib/plugin/backend_parts.h"
#include "tavrel_lib/plugin/backend_run.h"

namespace tvl_http {
class Client;
}

namespace tavrel_lib::plugin {

class BackendServerRegistry {
 public:
  struct Options {
    backend::BackendPlacesSource places = backend::default_places;
    // A free port on 127.0.0.1, or why there is none; the system's pick
    // unless a test names one.
    std::function<std::expected<std::uint16_t, std::string>()> pick_port;
    // How long a new server has to start listening.
    int ready_attempts = 120;
    std::chrono::milliseconds ready_interval{100};
  };

  BackendServerRegistry();
  explicit BackendServerRegistry(Options options);
  // Stops every server.
  ~BackendServerRegistry();
  BackendServerRegistry(const BackendServerRegistry&) = delete;
  BackendServerRegistry& operator=(const BackendServerRegistry&) = delete;

  // Hands the call to the plug-in's server, starting it when there is
  // none, after dropping the servers the settings' idle time-out and
  // instance limit rule out. The answer's JSON value; or the settings'
  // read error, "failed to bind port: …", the back end's configuration
  // and working-folder texts, "backend.mode must be http to use registry",
  // "failed to spawn <runtime>: …", "backend HTTP server exited before it
  // was ready", "backend HTTP server did not become ready in time",
  // "backend HTTP server on port <n> is not the plug-in's", the client's
  // transport or decoding text, or "backend HTTP <status>: <body>"; a
  // failed call stops the server. Blocks (a start waits up to about twelve
  // seconds, a call up to thirty for its head and thirty for its body).
  std::expected<nlohmann::json, std::string> request(BackendParts store, std::string_view snippet_key,
                                                     std::string_view method, nlohmann::json payload);

  // The plug-ins that have a server now, in no particular order.
  std::vector<std::string> list_running() const;
  std::size_t size() const;
  // Stops the plug-in's server, when it has one.
  void shutdown(std::string_view snippet_key);
  void shutdown_all();
  // Stops the servers idle for longer than `idle_timeout`, then the least
  // recently used ones while more than `max_instances` are left.
  void apply_limits(std::uint64_t idle_timeout_sec, std::uint64_t max_instances);
  // The pid of the plug-in's server; 0 when it has none.
  int pid_of(std::string_view snippet_key) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

namespace backend {

// The client every call to an http-mode back end goes through, made on
// first use: thirty seconds for an answer's head, then thirty for its body,
// connections kept, no proxy.
const tvl_http::Client& shared_http_client();

// One call to a back end on 127.0.0.1:`port`. Its JSON answer; the
// transport's text, "invalid JSON from backend: …", or "backend HTTP
// <status>: <body>" for a status outside 200..299.
std::expected<nlohmann::json, std::string> post_to_backend(std::uint16_t port, std::string_view method,
                                                           const nlohmann::json& payload);

// Whether every listener that takes connections to 127.0.0.1:`port` (on
// that address or on every address, IPv4 or IPv6) is a socket that process
// `pid` holds, read from /proc; false when there is none, or /proc cannot
// say.
bool port_belongs_to(std::uint16_t port, int pid);

}  // namespace backend

}  // namespace tavrel_lib::plugin
