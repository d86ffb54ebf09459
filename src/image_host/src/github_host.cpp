// A GitHub repository as an image host: one PUT to the contents API that
// creates the file in one commit, and an address under the CDN base, the
// one GitHub reports, or the raw-content host's.

#include "tavrel_lib/image_host/github.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "github_request.h"
#include "http_host.h"
#include "service_upload.h"
#include "tavrel_lib/image_host/provider.h"
#include "tavrel_lib/image_host/upload_input.h"

namespace tavrel_lib::image_host {
namespace {

using nlohmann::json;

std::string github_json_string(std::string_view text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The file's address as the answer gives it: "content"."download_url".
std::optional<std::string> github_download_url(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto content = answer.find("content");
  if (content == answer.end() || !content->is_object()) return std::nullopt;
  const auto url = content->find("download_url");
  if (url == content->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

}  // namespace

std::string github_body(std::string_view branch, std::string_view image, std::string_view file_name) {
  // Written straight into the body: the image's base64 is a third larger
  // than a 20 MiB file, and a JSON value would hold it twice more.
  const std::string head = fmt::format(R"({{"branch":{},"content":")", github_json_string(branch));
  const std::string tail = fmt::format(R"(","message":{}}})", github_json_string(fmt::format("Upload {}", file_name)));
  const std::size_t encoded = 4 * ((image.size() + 2) / 3);
  std::string body;
  body.reserve(head.size() + encoded + tail.size() + 1);
  body += head;
  body.resize(head.size() + encoded + 1);  // EVP_EncodeBlock ends with a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data() + head.size()),
                                      reinterpret_cast<const unsigned char*>(image.data()),
                                      static_cast<int>(image.size()));
  body.resize(head.size() + static_cast<std::size_t>(written));
  body += tail;
  return body;
}

tvl_http::Request github_request(const HostNetwork& network, std::string_view owner, std::string_view repo,
                                 std::string_view token, std::string_view key, std::string body) {
  auto request = detail::service_request(
      "PUT",
      fmt::format("{}/repos/{}/{}/contents/{}", network.github_api, percent_encode_key(owner),
                  percent_encode_key(repo), percent_encode_key(key)),
      network);
  request.headers = {{"User-Agent", "Tavrel"},
                     {"Accept", "application/vnd.github+json"},
                     {"Authorization", fmt::format("Bearer {}", token)},
                     {"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

std::expected<UploadResult, std::string> upload_to_github(const tvl_models::ImageHostConfig& host,
                                                          const std::filesystem::path& path,
                                                          const HostNetwork& network) {
  const auto owner = github_repo_component(host.owner, "owner");
  if (!owner) return std::unexpected(owner.error());
  const auto repo = github_repo_component(host.repo, "repo");
  if (!repo) return std::unexpected(repo.error());
  if (!host.token || host.token->empty()) return std::unexpected(std::string("GitHub token is required"));
  const std::string branch = host.branch && !host.branch->empty() ? *host.branch : "main";
  if (branch.find('\0') != std::string::npos) return std::unexpected(std::string("Invalid GitHub branch"));
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));

  const auto request = github_request(network, *owner, *repo, *host.token, input->key,
                                      github_body(branch, input->bytes, input->file_name));
  auto answer = detail::send_upload(request, "GitHub");
  if (!answer) return std::unexpected(std::move(answer.error()));
  json body;
  try {
    body = json::parse(answer->body);
  } catch (const json::exception& error) {
    return std::unexpected(fmt::format("Read GitHub response failed: {}", error.what()));
  }

  std::string url;
  if (host.cdn_base_url) {
    url = join_public_url(*host.cdn_base_url, input->key);
  } else if (auto reported = github_download_url(body)) {
    url = std::move(*reported);
  } else {
    url = fmt::format("{}/{}/{}/{}/{}", network.github_raw, *owner, *repo, branch, input->key);
  }
  return detail::stored_object(resolve_public_url(host, input->key, url), *input, "github");
}

}  // namespace tavrel_lib::image_host
