#pragma once

// Web addresses read the way browsers read them: the URL Standard's parser
// for the two schemes the hosts speak, http and https, and its written
// form. A host's endpoint is typed by a person and compared, joined and
// signed afterwards, so it must come out as any browser would write it:
// letter case, default ports, dot segments, IPv4 numbers in any base,
// IPv6 compression and international names (through libidn2) included.
// Pure; safe from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel_lib::image_host {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;              // ASCII; an IPv6 address in brackets
  std::optional<unsigned> port;  // none when absent or the scheme's own
  std::string path;              // "/" at least
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The written form: "https://user:pass@host:8443/path?query#fragment".
  std::string href() const;
};

// Parses an absolute http or https address; the reason, in a few words,
// for what is not one ("invalid port number", "empty host", ...).
std::expected<WebUrl, std::string> parse_web_url(std::string_view input);

// The address a host record's endpoint names: trimmed, "https://" put in
// front when it has no scheme, parsed and written back. The record's own
// texts for what is not an http or https address.
std::expected<std::string, std::string> ensure_http_url(std::string_view input);

}  // namespace tavrel_lib::image_host
