// The WebDAV host: every folder of the key made in turn with MKCOL, then
// the file in one PUT, with Basic authentication on each request.

#include <fmt/format.h>

#include "http_host.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/signing.h"
#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"
#include "tavrel_lib/image_host/web_url.h"

namespace tavrel_lib::image_host {
namespace {

std::string basic_authorization(std::string_view username, std::string_view password) {
  return "Basic " + base64(fmt::format("{}:{}", username, password));
}

std::string_view without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

}  // namespace

std::expected<void, std::string> create_webdav_folders(std::string_view base, std::string_view key,
                                                       std::string_view username,
                                                       std::string_view password) {
  const tvl_http::Client client;
  const std::string authorization = basic_authorization(username, password);
  std::string folder(without_trailing_slashes(base));
  // Every segment but the last, the file's name.
  for (std::size_t start = 0;;) {
    const auto slash = key.find('/', start);
    if (slash == std::string_view::npos) return {};
    folder += "/" + percent_encode_key(key.substr(start, slash - start));
    start = slash + 1;

    auto request = detail::host_request("MKCOL", folder);
    request.headers = {{"Authorization", authorization}};
    const auto answer = client.send(request);
    if (!answer) return std::unexpected("WebDAV create folder failed: " + answer.error().text());
    // 405: the folder is there already. A 409 (no parent, or a file where
    // a folder should be) is not passed on to meet a PUT that cannot work.
    if (answer->ok() || answer->status == 405) continue;
    return std::unexpected("WebDAV create folder failed " + detail::status_text(*answer));
  }
}

std::expected<UploadResult, std::string> upload_to_webdav(const tvl_models::ImageHostConfig& host,
                                                          const std::filesystem::path& path) {
  if (!host.endpoint || host.endpoint->empty())
    return std::unexpected(std::string("WebDAV endpoint is required"));
  if (!host.username || host.username->empty())
    return std::unexpected(std::string("WebDAV username is required"));
  if (!host.password) return std::unexpected(std::string("WebDAV password is required"));

  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  const auto base = ensure_http_url(*host.endpoint);
  if (!base) return std::unexpected(base.error());
  if (auto refused = detail::credentials_may_travel("WebDAV", *base); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  const std::string target = join_public_url(*base, percent_encode_key(input->key));

  if (auto made = create_webdav_folders(*base, input->key, *host.username, *host.password); !made) {
    return std::unexpected(std::move(made.error()));
  }

  const tvl_http::Client client;
  auto request = detail::host_request("PUT", target);
  request.headers = {{"Authorization", basic_authorization(*host.username, *host.password)},
                     {"Content-Type", input->mime}};
  request.body = std::move(input->bytes);
  const auto answer = client.send(request);
  if (!answer) return std::unexpected("WebDAV upload failed: " + answer.error().text());
  if (!answer->ok()) return std::unexpected("WebDAV upload failed " + detail::status_text(*answer));

  UploadResult result;
  result.url = resolve_public_url(host, input->key, target);
  result.key = input->key;
  result.provider = "webdav";
  result.width = input->width;
  result.height = input->height;
  result.mime = input->mime;
  return result;
}

}  // namespace tavrel_lib::image_host
