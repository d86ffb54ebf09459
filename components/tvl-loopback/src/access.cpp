#include "access.h"

#include <string>
#include <string_view>

#include "orvane_utils/text.h"

namespace tvl_loopback {

namespace {

// "127.0.0.1:<port>" or "localhost:<port>" (the name in any letter case,
// as host names are compared), with the port written as the server's.
bool names_this_server(std::string_view host, std::uint16_t port) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  if (host.substr(colon + 1) != std::to_string(port)) return false;
  return name == "127.0.0.1" || orvane_utils::text::ascii_lower(name) == "localhost";
}

constexpr std::string_view kOwnOrigin = "app://localhost";

}  // namespace

bool allowed(const RequestOrigin& request, const AccessRules& rules) {
  if (!rules.peer_is_user) return false;
  if (request.hosts.empty()) return false;
  for (const auto& host : request.hosts) {
    if (host != request.hosts.front() || !names_this_server(host, rules.port)) return false;
  }
  for (const auto& origin : request.origins) {
    if (origin != kOwnOrigin) return false;
  }
  return true;
}

Answer forbidden() { return {403, R"({"message":"Forbidden"})", "application/json"}; }

}  // namespace tvl_loopback
