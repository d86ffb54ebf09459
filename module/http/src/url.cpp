#include "tvl_http/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

#include "orvane_utils/text.h"
#include "parsed_url.h"

namespace tvl_http {
namespace {

std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::expected<UrlParts, std::string> parse_absolute_url(std::string_view url) {
  auto parsed = detail::parse_absolute(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return UrlParts{orvane_utils::text::ascii_lower(part(parsed->get(), CURLUPART_SCHEME)),
                  part(parsed->get(), CURLUPART_HOST), part(parsed->get(), CURLUPART_PATH),
                  part(parsed->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT),
                  part(parsed->get(), CURLUPART_QUERY)};
}

std::expected<std::string, std::string> replace_url_path(std::string_view url, std::string_view path) {
  auto parsed = detail::parse_absolute(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string text(path);
  if (const auto rc = curl_url_set(parsed->get(), CURLUPART_PATH, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return part(parsed->get(), CURLUPART_URL);
}

std::expected<UrlTarget, std::string> url_target(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::unexpected(std::string("out of memory"));
  const std::string text(url);
  // The same guess the client makes when it is handed a URL without one.
  if (const auto rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  return UrlTarget{orvane_utils::text::ascii_lower(part(parsed.get(), CURLUPART_SCHEME)),
                   part(parsed.get(), CURLUPART_HOST)};
}

bool is_loopback_host(std::string_view host) {
  if (orvane_utils::text::ascii_lower(host) == "localhost") return true;
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace tvl_http
