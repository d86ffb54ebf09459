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

#include "tvl_db/database.h"
#include "tvl_loopback/loopback_server.h"
#include "tvl_loopback/settings_server.h"
#include "tvl_models/config.h"

namespace tvl_local_api {

using tvl_loopback::LoopbackServer;
using tvl_loopback::RequestHandler;
using tvl_loopback::ServerClock;
using tvl_loopback::ServerOptions;

// How long a restart waits for the old server's connections to finish
// what they are doing before it closes them.
inline constexpr std::chrono::seconds kDrainLimit{5};

// Why a server did not start: its text is "Local API could not listen on
// 127.0.0.1:<port>: <reason>".
using tvl_loopback::ListenError;

// Holds at most one running server, run from `localApiEnabled` and
// `localApiPort` (tvl_loopback/settings_server.h): settings that cannot be
// read at the start are logged ("[LocalAPI] get_config failed: …,
// skipping"), a replacement stops the running server (it stops accepting,
// answers the requests in progress, closes idle connections, and after
// `kDrainLimit` closes the connections still open), and a port that cannot
// be bound is logged ("[LocalAPI] bind 127.0.0.1:<port> failed: …") and
// answered as the error; no server runs then.
class LocalApi : public tvl_loopback::SettingsServerOf<tvl_db::Database, tvl_models::Config> {
 public:
  // Every server it starts guards itself as `options` say.
  explicit LocalApi(ServerOptions options = {});
};

}  // namespace tvl_local_api
