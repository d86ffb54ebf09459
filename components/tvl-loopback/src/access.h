#pragma once

// Who a loopback server answers. The library often holds secrets and these
// servers carry no token, so each request must come from a program of the
// user who runs this process, name this server by its loopback address, and
// not be sent by a web page:
//   - the peer's socket belongs to this process's effective user (asked of
//     the kernel once per connection, before its first request is read; a
//     lookup that fails counts as another user);
//   - the Host header (":authority" on HTTP/2) is "127.0.0.1:<port>" or
//     "localhost:<port>", which a page that rebound a name of its own to
//     127.0.0.1 cannot send;
//   - an Origin header, when there is one, is the application's own page
//     scheme, "app://localhost".
// A request that fails any of them is answered 403 {"message":"Forbidden"}.

#include <cstdint>
#include <string>
#include <vector>

#include "tvl_loopback/answer.h"

namespace tvl_loopback {

// What the checks read of one request: every value of its Host headers
// (and of ":authority" on HTTP/2), and every value of its Origin headers.
struct RequestOrigin {
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
};

struct AccessRules {
  std::uint16_t port = 0;       // the port the server listens on
  bool peer_is_user = false;    // the connection's peer is the same user
};

// Whether the request may be served: all three checks pass. A request with
// no host at all, or with two that differ, is refused.
bool allowed(const RequestOrigin& request, const AccessRules& rules);

// 403 {"message":"Forbidden"}.
Answer forbidden();

}  // namespace tvl_loopback
