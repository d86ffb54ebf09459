#include "service_upload.h"

#include <fmt/format.h>

#include "http_host.h"

namespace tavrel_lib::image_host::detail {

std::optional<std::string> first_missing(std::initializer_list<RequiredSetting> settings) {
  for (const auto& [value, missing] : settings) {
    if (!*value || (*value)->empty()) return std::string(missing);
  }
  return std::nullopt;
}

UploadResult stored_object(std::string url, const UploadInput& input, std::string type) {
  return {.url = std::move(url),
          .key = input.key,
          .provider = std::move(type),
          .width = input.width,
          .height = input.height,
          .mime = input.mime};
}

std::expected<tvl_http::Response, std::string> send_upload(const tvl_http::Request& request, std::string_view label) {
  if (auto refused = credentials_may_travel(label, request.url); !refused) return std::unexpected(refused.error());
  const tvl_http::Client client;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(fmt::format("{} upload failed: {}", label, answer.error().text()));
  if (!answer->ok()) return std::unexpected(fmt::format("{} upload failed {}", label, status_text(*answer)));
  return std::move(*answer);
}

}  // namespace tavrel_lib::image_host::detail
