#pragma once

// What a URL names, read as the client reads it, for checks made before a
// request is sent (whether credentials may travel to it in the clear). Pure
// functions; safe from any thread.

#include <expected>
#include <string>
#include <string_view>

namespace tvl_http {

struct UrlTarget {
  std::string scheme;  // lower case: "http", "https", …
  std::string host;    // as the client connects to it; an IPv6 address in brackets
};

// The scheme and host a request to `url` reaches. A URL without a scheme is
// taken as the client takes it, by a guess from the host ("http" for most).
// The parser's error text for what is not a URL.
std::expected<UrlTarget, std::string> url_target(std::string_view url);

// Whether `host` (as `url_target` gives it) is this machine: "localhost",
// an IPv4 address in 127.0.0.0/8, or the IPv6 loopback (also as a mapped
// IPv4 loopback address).
bool is_loopback_host(std::string_view host);

}  // namespace tvl_http
