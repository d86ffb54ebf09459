#pragma once

// What every request to a provider shares: the program's user agent, no
// redirects (a key must not follow one to another host), the caller's
// time-out, and a key sent only over https or to this machine. The proxy comes from the environment, as for every request.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "tavrel_lib/context/app_context.h"
#include "tvl_http/client.h"
#include "tvl_http/url.h"

namespace tavrel_lib::ai {

// A base address in this domain is Anthropic's own API.
inline constexpr std::string_view kAnthropicDomain = "anthropic.com";

inline tvl_http::Client provider_client() {
  tvl_http::ClientOptions options;
  options.user_agent = "Tavrel/" + context::app_identity().version;
  return tvl_http::Client(std::move(options));
}

// What a refusal to send a key in the clear says, as the speech client's.
inline constexpr std::string_view kKeyInClear = "an API key is sent only over https or to this machine";

// Whether a request to `url` may carry an API key: over https, or to this
// machine, since a key sent over plain http to another can be read on the
// way (a URL without a scheme is reached over plain http).
inline bool key_may_travel_to(std::string_view url) {
  const auto target = tvl_http::url_target(url);
  // One that does not parse goes nowhere: it fails as it is sent.
  return !target || target->scheme == "https" || tvl_http::is_loopback_host(target->host);
}

inline void set_provider_limits(tvl_http::Request& request, std::chrono::seconds timeout) {
  request.timeout = timeout;
  request.connect_timeout = std::min<std::chrono::milliseconds>(request.connect_timeout, timeout);
  request.max_redirects = 0;
}

}  // namespace tavrel_lib::ai
