#pragma once

// What every request to a provider shares: the program's user agent, no
// redirects (a key must not follow one to another host), the caller's
// time-out. The proxy comes from the environment, as for every request.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "tavrel_lib/context/app_context.h"
#include "tvl_http/client.h"

namespace tavrel_lib::ai {

// A base address in this domain is Anthropic's own API.
inline constexpr std::string_view kAnthropicDomain = "anthropic.com";

inline tvl_http::Client provider_client() {
  tvl_http::ClientOptions options;
  options.user_agent = "Tavrel/" + context::app_identity().version;
  return tvl_http::Client(std::move(options));
}

inline void set_provider_limits(tvl_http::Request& request, std::chrono::seconds timeout) {
  request.timeout = timeout;
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, timeout);
  request.max_redirects = 0;
}

}  // namespace tavrel_lib::ai
