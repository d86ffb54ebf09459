// Qiniu object storage as an image host: the image posted as a form with
// an upload token signed here, valid for an hour; the address is the
// bucket's domain and the key.

#include "tavrel_lib/image_host/qiniu.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "http_host.h"
#include "service_upload.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {

std::string qiniu_put_policy(std::string_view bucket, std::string_view key, std::int64_t deadline) {
  const nlohmann::json policy = {{"deadline", deadline}, {"scope", fmt::format("{}:{}", bucket, key)}};
  return policy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string qiniu_upload_token(std::string_view access_key, std::string_view secret_key, std::string_view policy) {
  const std::string encoded = urlsafe_base64_no_pad(policy);
  return fmt::format("{}:{}:{}", access_key, urlsafe_base64_no_pad(hmac_sha1(secret_key, encoded)), encoded);
}

std::string qiniu_upload_url(std::string_view region, std::string_view domain) {
  const std::pair<std::string_view, std::string_view> regions[] = {
      {"z1", "-z1"},  {"cn-north-1", "-z1"},  {"z2", "-z2"},  {"cn-south-1", "-z2"},
      {"na0", "-na0"}, {"us-north-1", "-na0"}, {"as0", "-as0"}, {"ap-southeast-1", "-as0"}};
  std::string_view suffix;
  for (const auto& [name, host_suffix] : regions) {
    if (name == region) suffix = host_suffix;
  }
  return fmt::format("https://upload{}.{}", suffix, domain);
}

std::expected<UploadResult, std::string> upload_to_qiniu(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network) {
  if (auto missing = detail::first_missing({{&host.access_key, "Qiniu access key is required"},
                                            {&host.secret_key, "Qiniu secret key is required"},
                                            {&host.bucket, "Qiniu bucket is required"},
                                            {&host.domain, "Qiniu domain is required"}})) {
    return std::unexpected(std::move(*missing));
  }
  // The address is known before anything is sent: a domain that cannot be
  // one fails here, not after the object is stored.
  const auto domain = ensure_http_url(*host.domain);
  if (!domain) return std::unexpected(domain.error());
  const std::string region = host.region.value_or("z0");
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));

  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string policy = qiniu_put_policy(*host.bucket, input->key, now.time_since_epoch().count() + 3600);
  auto request = detail::service_request("POST", qiniu_upload_url(region, network.qiniu_upload_domain), network);
  request.multipart = {{.name = "token", .data = qiniu_upload_token(*host.access_key, *host.secret_key, policy)},
                       {.name = "key", .data = input->key},
                       {.name = "file", .data = std::move(input->bytes), .filename = input->file_name, .content_type = input->mime}};
  // The answer's body says nothing an upload needs.
  if (auto answer = detail::send_upload(request, "Qiniu"); !answer) return std::unexpected(std::move(answer.error()));
  const std::string url = join_public_url(*domain, input->key);
  return detail::stored_object(resolve_public_url(host, input->key, url), *input, "qiniu");
}

}  // namespace tavrel_lib::image_host
