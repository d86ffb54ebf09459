// The Aliyun OSS host: one PUT to <bucket>.<endpoint's host>, the request
// signed over its method, type, date and resource.

#include <fmt/format.h>

#include "http_host.h"
#include "signed_put.h"
#include "tavrel_lib/image_host/oss.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {

std::string oss_string_to_sign(std::string_view mime, std::string_view date,
                               std::string_view bucket, std::string_view key) {
  return fmt::format("PUT\n\n{}\n{}\n/{}/{}", mime, date, bucket, key);
}

std::string oss_authorization(std::string_view access_key_id, std::string_view access_key_secret,
                              std::string_view string_to_sign) {
  return fmt::format("OSS {}:{}", access_key_id,
                     base64(hmac_sha1(access_key_secret, string_to_sign)));
}

std::expected<std::string, std::string> oss_request_url(std::string_view endpoint,
                                                        std::string_view bucket,
                                                        std::string_view key) {
  const auto normalised = ensure_http_url(endpoint);
  if (!normalised) return std::unexpected(normalised.error());
  auto url = parse_web_url(*normalised);
  if (!url) return std::unexpected("Invalid image host URL: " + url.error());
  const std::string prefix = std::string(bucket) + ".";
  if (!url->host.starts_with(prefix)) url->host = prefix + url->host;
  // The bucket becomes part of the host name: one that would end the host
  // or change it (a "/", "@", ":" ...) would send the signed request to
  // another server.
  const std::string written = url->href();
  const auto reread = parse_web_url(written);
  if (!reread || reread->host != url->host)
    return std::unexpected(std::string("Invalid Aliyun OSS bucket"));
  return join_public_url(written, percent_encode_key(key));
}

std::expected<UploadResult, std::string> upload_to_oss(const tvl_models::ImageHostConfig& host,
                                                       const std::filesystem::path& path,
                                                       const HostNetwork& network) {
  if (auto missing = detail::first_missing(
          {{&host.endpoint, "Aliyun OSS endpoint is required"},
           {&host.bucket, "Aliyun OSS bucket is required"},
           {&host.access_key_id, "Aliyun OSS access key id is required"},
           {&host.access_key_secret, "Aliyun OSS access key secret is required"}})) {
    return std::unexpected(std::move(*missing));
  }
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  const std::string date = to_rfc1123_date();
  const auto url = oss_request_url(*host.endpoint, *host.bucket, input->key);
  if (!url) return std::unexpected(url.error());
  const std::string authorization =
      oss_authorization(*host.access_key_id, *host.access_key_secret,
                        oss_string_to_sign(input->mime, date, *host.bucket, input->key));
  if (auto sent = detail::send_signed_put(
          *url, {{"Date", date}, {"Authorization", authorization}, {"Content-Type", input->mime}},
          std::move(input->bytes), network, "Aliyun OSS");
      !sent)
    return std::unexpected(std::move(sent.error()));
  return detail::stored_object(resolve_public_url(host, input->key, *url), *input, "aliyun");
}

}  // namespace tavrel_lib::image_host
