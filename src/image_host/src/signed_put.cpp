#include "signed_put.h"

#include <fmt/format.h>

#include "http_host.h"

namespace tavrel_lib::image_host::detail {

std::optional<std::string> first_missing(
    std::initializer_list<std::pair<const std::optional<std::string>*, std::string_view>>
        settings) {
  for (const auto& [value, text] : settings) {
    if (!*value || (*value)->empty()) return std::string(text);
  }
  return std::nullopt;
}

std::expected<void, std::string> send_signed_put(std::string url, tvl_http::Headers headers,
                                                 std::string body, const HostNetwork& network,
                                                 std::string_view label) {
  if (auto refused = credentials_may_travel(label, url); !refused) return refused;
  auto request = service_request("PUT", std::move(url), network);
  request.headers = std::move(headers);
  request.body = std::move(body);
  const tvl_http::Client client;
  const auto answer = client.send(request);
  if (!answer)
    return std::unexpected(fmt::format("{} upload failed: {}", label, answer.error().text()));
  if (!answer->ok())
    return std::unexpected(fmt::format("{} upload failed {}", label, status_text(*answer)));
  return {};
}

UploadResult stored_object(std::string url, const UploadInput& input, std::string provider) {
  return {.url = std::move(url),
          .key = input.key,
          .provider = std::move(provider),
          .width = input.width,
          .height = input.height,
          .mime = input.mime};
}

}  // namespace tavrel_lib::image_host::detail
