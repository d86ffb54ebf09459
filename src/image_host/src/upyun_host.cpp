// UPYUN cloud storage as an image host: one PUT under the service's name,
// as its operator, dated and with the body's MD5; the address is the
// request's own unless a public base is set.

#include "tavrel_lib/image_host/upyun.h"

#include <fmt/format.h>

#include "http_host.h"
#include "service_upload.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {

std::expected<UploadResult, std::string> upload_to_upyun(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network) {
  if (auto missing = detail::first_missing({{&host.bucket, "Upyun service name is required"},
                                            {&host.operator_name, "Upyun operator is required"},
                                            {&host.password, "Upyun password is required"}})) {
    return std::unexpected(std::move(*missing));
  }
  const std::string base = host.endpoint.value_or(network.upyun_api);
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::string date = to_rfc1123_date();
  std::string content_md5 = md5_base64(input->bytes);
  auto normalised = ensure_http_url(base);
  if (!normalised) return std::unexpected(normalised.error());
  std::string_view trimmed = *normalised;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // The service's name is one segment: a "/" in it is written "%2F".
  std::string service = percent_encode_key(*host.bucket);
  for (std::size_t at = service.find('/'); at != std::string::npos; at = service.find('/', at))
    service.replace(at, 1, "%2F");
  const std::string target = fmt::format("{}/{}/{}", trimmed, service, percent_encode_key(input->key));

  auto request = detail::service_request("PUT", target, network);
  const std::string user = fmt::format("{}:{}", *host.operator_name, upyun_operator_password(*host.password));
  request.headers = {{"Authorization", fmt::format("Basic {}", base64(user))},
                     {"Date", std::move(date)},
                     {"Content-MD5", std::move(content_md5)},
                     {"Content-Type", input->mime}};
  request.body = std::move(input->bytes);
  // A stored file is all the answer says; its body is not read.
  if (auto answer = detail::send_upload(request, "Upyun"); !answer) return std::unexpected(std::move(answer.error()));
  return detail::stored_object(resolve_public_url(host, input->key, target), *input, "upyun");
}

}  // namespace tavrel_lib::image_host
