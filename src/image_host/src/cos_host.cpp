// The Tencent COS host: one PUT to the bucket's regional host, signed for
// one hour from the moment it is made.

#include <fmt/format.h>

#include "http_host.h"
#include "orvane_utils/text.h"
#include "signed_put.h"
#include "tavrel_lib/image_host/cos.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {
namespace {

// The whole text percent-encoded, "/" included.
std::string encode_all(std::string_view text) {
  std::string encoded;
  for (const char c : percent_encode_key(text))
    encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  return encoded;
}

}  // namespace

std::expected<CosSignedPut, std::string> sign_cos_put(const tvl_models::ImageHostConfig& host,
                                                      std::string_view key, std::string_view mime,
                                                      std::string_view domain,
                                                      std::chrono::system_clock::time_point at) {
  CosSignedPut put;
  put.host = orvane_utils::text::ascii_lower(
      fmt::format("{}-{}.cos.{}.{}", host.bucket.value_or(""), host.app_id.value_or(""),
                  host.region.value_or(""), domain));
  // The bucket, account and region make the host name: one of them that
  // would end it or change it (a "/", "@", "#" ...) would send the signed
  // request to another server.
  const auto reread = parse_web_url("https://" + put.host + "/");
  if (!reread || reread->host + (reread->port ? fmt::format(":{}", *reread->port) : "") != put.host)
    return std::unexpected("Invalid Tencent COS host " + put.host);
  put.path = "/" + percent_encode_key(key);
  put.url = "https://" + put.host + put.path;
  put.date = to_rfc1123_date(at);
  const auto start = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  put.key_time = fmt::format("{};{}", start, start + 3600);
  const std::string sign_key = to_hex(hmac_sha1(host.secret_key.value_or(""), put.key_time));
  put.header_string = fmt::format("content-type={}&date={}&host={}", encode_all(mime),
                                  encode_all(put.date), encode_all(put.host));
  put.http_string = fmt::format("put\n{}\n\n{}\n", put.path, put.header_string);
  put.string_to_sign = fmt::format("sha1\n{}\n{}\n", put.key_time, sha1_hex(put.http_string));
  put.authorization = fmt::format(
      "q-sign-algorithm=sha1&q-ak={}&q-sign-time={}&q-key-time={}&q-header-list=content-type;date;"
      "host"
      "&q-url-param-list=&q-signature={}",
      host.secret_id.value_or(""), put.key_time, put.key_time,
      to_hex(hmac_sha1(sign_key, put.string_to_sign)));
  return put;
}

std::expected<UploadResult, std::string> upload_to_cos(const tvl_models::ImageHostConfig& host,
                                                       const std::filesystem::path& path,
                                                       const HostNetwork& network) {
  if (auto missing =
          detail::first_missing({{&host.bucket, "Tencent COS bucket is required"},
                                 {&host.app_id, "Tencent COS appId is required"},
                                 {&host.region, "Tencent COS region is required"},
                                 {&host.secret_id, "Tencent COS secretId is required"},
                                 {&host.secret_key, "Tencent COS secretKey is required"}})) {
    return std::unexpected(std::move(*missing));
  }
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto put = sign_cos_put(host, input->key, input->mime, network.cos_domain,
                                std::chrono::system_clock::now());
  if (!put) return std::unexpected(put.error());

  if (auto sent = detail::send_signed_put(put->url,
                                          {{"Host", put->host},
                                           {"Date", put->date},
                                           {"Authorization", put->authorization},
                                           {"Content-Type", input->mime}},
                                          std::move(input->bytes), network, "Tencent COS");
      !sent)
    return std::unexpected(std::move(sent.error()));
  return detail::stored_object(resolve_public_url(host, input->key, put->url), *input, "tencent");
}

}  // namespace tavrel_lib::image_host
