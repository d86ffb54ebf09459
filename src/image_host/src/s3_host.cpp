// The S3-compatible host. The request is always path style, which every
// S3 server takes, self-hosted ones on an address without names included;
// the address answered is the one the upload reached, so that a bucket
// never goes in front of a host that has no such name.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "http_host.h"
#include "signed_put.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/s3.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {
namespace {

constexpr std::string_view kSignedHeaders = "host;x-amz-content-sha256;x-amz-date";

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::expected<S3SignedPut, std::string> sign_s3_put(const tvl_models::ImageHostConfig& host,
                                                    std::string_view key, std::string_view body,
                                                    std::chrono::system_clock::time_point at) {
  const auto normalised = ensure_http_url(host.endpoint.value_or(""));
  if (!normalised) return std::unexpected(normalised.error());
  const auto endpoint = parse_web_url(*normalised);
  if (!endpoint) return std::unexpected("Invalid S3 endpoint: " + endpoint.error());
  if (endpoint->host.empty()) return std::unexpected(std::string("Invalid S3 endpoint host"));

  const std::string bucket = host.bucket.value_or("");
  const std::string region = host.region.value_or("");
  const std::string base_path(without_trailing_slashes(endpoint->path));
  const std::string origin = endpoint->scheme + "://" + endpoint->host +
                             (endpoint->port ? fmt::format(":{}", *endpoint->port) : std::string());
  S3SignedPut put;
  put.host = origin.substr(endpoint->scheme.size() + 3);
  const std::string canonical_uri = join_uri_path({base_path, bucket, percent_encode_key(key)});
  put.url = origin + canonical_uri;
  put.object_url = origin + join_uri_path({base_path, bucket, key});

  const auto utc = std::chrono::floor<std::chrono::seconds>(at);
  put.amz_date = fmt::format("{:%Y%m%dT%H%M%SZ}", utc);
  const std::string date_stamp = put.amz_date.substr(0, 8);
  put.payload_hash = sha256_hex(body);
  put.canonical_request = fmt::format(
      "PUT\n{}\n\nhost:{}\nx-amz-content-sha256:{}\nx-amz-date:{}\n\n{}\n{}", canonical_uri,
      put.host, put.payload_hash, put.amz_date, kSignedHeaders, put.payload_hash);
  const std::string scope = fmt::format("{}/{}/s3/aws4_request", date_stamp, region);
  put.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", put.amz_date, scope,
                                   sha256_hex(put.canonical_request));
  const std::string signing_key =
      derive_signing_key(host.secret_access_key.value_or(""), date_stamp, region);
  put.authorization =
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                  host.access_key_id.value_or(""), scope, kSignedHeaders,
                  to_hex(hmac_sha256(signing_key, put.string_to_sign)));
  return put;
}

std::expected<UploadResult, std::string> upload_to_s3(const tvl_models::ImageHostConfig& host,
                                                      const std::filesystem::path& path,
                                                      const HostNetwork& network) {
  if (auto missing =
          detail::first_missing({{&host.endpoint, "S3 endpoint is required"},
                                 {&host.region, "S3 region is required"},
                                 {&host.bucket, "S3 bucket is required"},
                                 {&host.access_key_id, "S3 access key is required"},
                                 {&host.secret_access_key, "S3 secret key is required"}})) {
    return std::unexpected(std::move(*missing));
  }
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto put = sign_s3_put(host, input->key, input->bytes, std::chrono::system_clock::now());
  if (!put) return std::unexpected(put.error());
  if (auto sent = detail::send_signed_put(put->url,
                                          {{"Host", put->host},
                                           {"Content-Type", input->mime},
                                           {"x-amz-content-sha256", put->payload_hash},
                                           {"x-amz-date", put->amz_date},
                                           {"Authorization", put->authorization}},
                                          std::move(input->bytes), network, "S3");
      !sent)
    return std::unexpected(std::move(sent.error()));
  return detail::stored_object(resolve_public_url(host, input->key, put->object_url), *input, "s3");
}

}  // namespace tavrel_lib::image_host
