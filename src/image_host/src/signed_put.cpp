#include "signed_put.h"

#include "http_host.h"

namespace tavrel_lib::image_host::detail {

std::expected<void, std::string> send_signed_put(std::string url, tvl_http::Headers headers,
                                                 std::string body, const HostNetwork& network,
                                                 std::string_view label) {
  auto request = service_request("PUT", std::move(url), network);
  request.headers = std::move(headers);
  request.body = std::move(body);
  auto answer = send_upload(request, label);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace tavrel_lib::image_host::detail
