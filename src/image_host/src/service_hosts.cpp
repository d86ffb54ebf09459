// The hosted image services, SM.MS and Imgur: the image goes as a one-part
// form, and the service's answer (its body with the status) decides; the
// address is the one it names, as it wrote it.

#include <fmt/format.h>

#include "http_host.h"
#include "service_upload.h"
#include "tavrel_lib/image_host/upload.h"
#include "tavrel_lib/image_host/upload_input.h"

namespace tavrel_lib::image_host {
namespace {

using nlohmann::json;

const json* member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const json& value, std::string_view name) {
  const json* found = member(value, name);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool success_flag(const json& answer) {
  const json* success = member(answer, "success");
  return success != nullptr && success->is_boolean() && success->get<bool>();
}

// One POST of the image as the form's only part, with `authorization`.
std::expected<tvl_http::Response, std::string> post_image(
    const std::string& url, const UploadInput& input, std::string part, std::string authorization,
    const HostNetwork& network, std::string_view label) {
  if (auto refused = detail::credentials_may_travel(label, url); !refused)
    return std::unexpected(refused.error());
  auto request = detail::service_request("POST", url, network);
  request.headers = {{"Authorization", std::move(authorization)}};
  request.multipart.push_back({.name = std::move(part),
                               .data = input.bytes,
                               .filename = input.file_name,
                               .content_type = input.mime});
  const tvl_http::Client client;
  auto answer = client.send(request);
  if (!answer)
    return std::unexpected(fmt::format("{} upload failed: {}", label, answer.error().text()));
  return std::move(*answer);
}

}  // namespace

std::optional<std::string> smms_image_url(const json& answer) {
  // The first of the three that is there decides, string or not.
  const json* data = member(answer, "data");
  for (const json* candidate :
       {data ? member(*data, "url") : nullptr, data ? member(*data, "images") : nullptr,
        member(answer, "images")}) {
    if (candidate == nullptr) continue;
    if (candidate->is_string()) return candidate->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::string imgur_error(const json& answer) {
  const json* data = member(answer, "data");
  const json* error = data ? member(*data, "error") : nullptr;
  if (error != nullptr && error->is_string()) return error->get<std::string>();
  if (error != nullptr) {
    if (const std::string* message = string_member(*error, "message")) return *message;
  }
  return "Imgur upload failed";
}

std::expected<UploadResult, std::string> upload_to_smms(const tvl_models::ImageHostConfig& host,
                                                        const std::filesystem::path& path,
                                                        const HostNetwork& network) {
  if (!host.token || host.token->empty())
    return std::unexpected(std::string("SM.MS token is required"));
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  auto answer = post_image(network.smms_api + "/api/v2/upload", *input, "smfile", *host.token,
                           network, "SM.MS");
  if (!answer) return std::unexpected(std::move(answer.error()));

  const json body = detail::answer_json(*answer, [](std::string text) {
    return json{{"message", std::move(text)}};
  });
  const auto url = smms_image_url(body);
  const std::string* code = string_member(body, "code");
  if (success_flag(body) && answer->ok()) {
    if (!url) return std::unexpected(std::string("SM.MS response missing url"));
    return detail::stored_object(*url, *input, "smms");
  }
  // An image the service holds already: the address of its copy.
  if (code != nullptr && *code == "image_repeated" && url) return detail::stored_object(*url, *input, "smms");
  if (const std::string* message = string_member(body, "message")) return std::unexpected(*message);
  return std::unexpected(std::string("SM.MS upload failed"));
}

std::expected<UploadResult, std::string> upload_to_imgur(const tvl_models::ImageHostConfig& host,
                                                         const std::filesystem::path& path,
                                                         const HostNetwork& network) {
  if (!host.client_id || host.client_id->empty()) {
    return std::unexpected(std::string("Imgur client ID is required"));
  }
  auto input = prepare_upload_input(host, path);
  if (!input) return std::unexpected(std::move(input.error()));
  auto answer = post_image(network.imgur_api + "/3/image", *input, "image",
                           "Client-ID " + *host.client_id, network, "Imgur");
  if (!answer) return std::unexpected(std::move(answer.error()));

  const json body = detail::answer_json(*answer, [](std::string text) {
    return json{{"data", {{"error", std::move(text)}}}};
  });
  if (answer->ok() && success_flag(body)) {
    const json* data = member(body, "data");
    const std::string* link = data ? string_member(*data, "link") : nullptr;
    if (link == nullptr) return std::unexpected(std::string("Imgur response missing link"));
    return detail::stored_object(*link, *input, "imgur");
  }
  return std::unexpected(imgur_error(body));
}

}  // namespace tavrel_lib::image_host
