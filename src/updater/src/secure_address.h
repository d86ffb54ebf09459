#pragma once

#include <string_view>

#include "tvl_http/url.h"

namespace tavrel_lib::updater {

// Feeds and packages come over https; plain http only from this machine,
// where local test feeds run. The address is read as the client will read
// it: "http://127.0.0.1:80@example.com/" begins like the loopback address
// but reaches example.com. An address must say its scheme, since the
// client's guess for one without is plain http.
inline bool secure(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return false;
  const auto target = tvl_http::url_target(url);
  if (!target) return false;
  return target->scheme == "https" || (target->scheme == "http" && tvl_http::is_loopback_host(target->host));
}

}  // namespace tavrel_lib::updater
