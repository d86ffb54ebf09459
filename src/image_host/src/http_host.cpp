#include "http_host.h"

#include <fmt/format.h>

#include "orvane_utils/text.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/web_url.h"
#include "tvl_db/unicode_text.h"
#include "tvl_http/url.h"

namespace tavrel_lib::image_host::detail {

tvl_http::Request host_request(std::string method, std::string url) {
  tvl_http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.connect_timeout = std::chrono::seconds(15);
  request.timeout = std::chrono::seconds(60);
  request.max_redirects = 0;
  return request;
}

tvl_http::Request service_request(std::string method, std::string url, const HostNetwork& network) {
  auto request = host_request(std::move(method), std::move(url));
  request.resolve = network.resolve;
  request.ca_file = network.ca_file;
  return request;
}

nlohmann::json answer_json(const tvl_http::Response& response, nlohmann::json (*wrap)(std::string text)) {
  const std::string text = tvl_db::to_valid_utf8(response.body);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  return wrap(std::string(orvane_utils::text::first_chars(text, 500)));
}

std::expected<void, std::string> credentials_may_travel(std::string_view label,
                                                        std::string_view url) {
  const auto parsed = parse_web_url(url);
  if (!parsed || parsed->scheme == "https") return {};
  const std::string host = parsed->host;
  if (tvl_http::is_loopback_host(host)) return {};
  return std::unexpected(fmt::format(
      "{} endpoint must use https: credentials are not sent in clear over http", label));
}

std::string status_text(const tvl_http::Response& response) {
  return http_error_body(response.status, tvl_db::to_valid_utf8(response.body));
}

}  // namespace tavrel_lib::image_host::detail
