#pragma once

// The local HTTP API's server and its life: started from the settings at
// start-up and replaced whenever a settings save changes `localApiEnabled`
// or `localApiPort`.
//
// The server listens on 127.0.0.1 only (IPv4; the IPv6 loopback and the
// machine's other addresses are never bound), at `localApiPort` when
// `localApiEnabled` is set and the port is not 0. It speaks HTTP/1.1 with
// keep-alive, and HTTP/2 over plain TCP to a client that opens with the
// HTTP/2 preface. It answers the routes of routes.h, only to programs of
// the user who runs this process (see the access rules in the README), and
// runs on a runtime of its own whose blocking pool does the long store
// reads (lists, walks of the group tree). It is a `LoopbackServer`, with
// that server's limits on connections and their time-outs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tvl_db/database.h"
#include "tvl_loopback/loopback_server.h"

namespace tvl_local_api {

using tvl_loopback::LoopbackServer;
using tvl_loopback::RequestHandler;
using tvl_loopback::ServerClock;
using tvl_loopback::ServerOptions;

// How long a restart waits for the old server's connections to finish
// what they are doing before it closes them.
inline constexpr std::chrono::seconds kDrainLimit{5};

// Why a server did not start: the port and the system's text.
struct ListenError {
  std::uint16_t port = 0;
  std::string reason;

  // "Local API could not listen on 127.0.0.1:<port>: <reason>"
  std::string text() const;
};

// Holds at most one running server. Safe from any thread: whole restarts
// run one at a time, so two settings saves that overlap leave exactly one
// server. Every call blocks while the previous server drains.
class LocalApi {
 public:
  // Every server it starts guards itself as `options` say.
  explicit LocalApi(ServerOptions options = {});
  // Stops the server without waiting for its connections.
  ~LocalApi();
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  // Reads the stored settings and applies them as `reload_with_config`
  // does. A store that cannot be read leaves everything as it is, logged
  // ("[LocalAPI] get_config failed: …, skipping"). The outcome reaches the
  // log only.
  void start_if_enabled(const std::shared_ptr<tvl_db::Database>& db);

  // Stops the running server, if any: it stops accepting, answers the
  // requests in progress, closes idle connections, and after `kDrainLimit`
  // closes the connections still open. Then starts a server on the
  // record's port when the record enables one. A port that cannot be
  // bound is logged ("[LocalAPI] bind 127.0.0.1:<port> failed: …") and
  // answered as the error; no server runs then.
  std::expected<void, ListenError> reload_with_config(const std::shared_ptr<tvl_db::Database>& db,
                                                      const tvl_models::Config& config);

  // As `reload_with_config`, with the settings stored when this restart's
  // turn comes; `fallback` when they cannot be read. Two saves that
  // overlap then leave the server the last stored record asks for.
  std::expected<void, ListenError> reload_with_stored_config(const std::shared_ptr<tvl_db::Database>& db,
                                                             const tvl_models::Config& fallback);

  // The port of the server that listens now; none when none does.
  std::optional<std::uint16_t> listening_port() const;
  // The connections it serves now; 0 when no server listens.
  std::size_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};


}  // namespace tvl_local_api
