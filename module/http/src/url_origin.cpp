#include "tvl_http/url_origin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "orvane_utils/text.h"
#include "parsed_url.h"

namespace tvl_http {
namespace {

using detail::ParsedUrl;

std::optional<std::string> get(const ParsedUrl& url, CURLUPart which) {
  char* raw = nullptr;
  const bool found = curl_url_get(url.get(), which, &raw, 0) == CURLUE_OK && raw != nullptr;
  const std::unique_ptr<char, decltype(&curl_free)> owned(raw, &curl_free);
  return found ? std::optional<std::string>(raw) : std::nullopt;
}

}  // namespace

std::expected<UrlTarget, std::string> absolute_url_target(std::string_view url) {
  auto parsed = detail::parse_absolute(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return UrlTarget{orvane_utils::text::ascii_lower(get(*parsed, CURLUPART_SCHEME).value_or("")),
                   get(*parsed, CURLUPART_HOST).value_or("")};
}

std::expected<std::string, std::string> with_origin(std::string_view url, std::string_view origin) {
  auto moved = detail::parse_absolute(url);
  if (!moved) return std::unexpected(std::move(moved.error()));
  auto target = detail::parse_absolute(origin);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto scheme = get(*target, CURLUPART_SCHEME);
  const auto host = get(*target, CURLUPART_HOST);
  const auto port = get(*target, CURLUPART_PORT);
  if (!scheme || !host) return std::unexpected(std::string("the origin has no scheme or host"));
  // Each part is moved on its own: one the URL's rules refuse stays as it
  // was, and the others still move.
  curl_url_set(moved->get(), CURLUPART_SCHEME, scheme->c_str(), 0);
  curl_url_set(moved->get(), CURLUPART_HOST, host->c_str(), 0);
  curl_url_set(moved->get(), CURLUPART_PORT, port ? port->c_str() : nullptr, 0);
  auto text = get(*moved, CURLUPART_URL);
  if (!text) return std::unexpected(std::string("the URL cannot be written"));
  return *text;
}

}  // namespace tvl_http
