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

// The parts of an absolute URL, read with no scheme guessed: a text
// without one is no URL here. The parser's error text otherwise.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty when the URL names none; an IPv6 address in brackets
  std::string path;    // "/" at least when there is a host
  std::string port;    // the scheme's own when the URL names none; empty when it has none
  std::string query;   // as written, without its "?"; empty when there is none
};
std::expected<UrlParts, std::string> parse_absolute_url(std::string_view url);

// The absolute `url` with its path replaced by `path`; scheme, credentials,
// host, port, query and fragment kept. The parser's error text otherwise.
std::expected<std::string, std::string> replace_url_path(std::string_view url, std::string_view path);

// Whether `host` (as `url_target` gives it) is this machine: "localhost",
// an IPv4 address in 127.0.0.0/8, or the IPv6 loopback (also as a mapped
// IPv4 loopback address).
bool is_loopback_host(std::string_view host);

}  // namespace tvl_http
