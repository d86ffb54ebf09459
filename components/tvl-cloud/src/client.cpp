#include "tvl_cloud/client.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "orvane_utils/text.h"
#include "route.h"
#include "tvl_db/settings.h"
#include "tvl_http/url.h"

namespace tvl_cloud {
namespace {

using detail::is_success;

using namespace std::chrono_literals;

// What a header may carry: no control character but the tab.
bool fits_header(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

namespace detail {
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, AnyJson&) {
  return r.skip();
}
}  // namespace detail

TvlCloudClient::TvlCloudClient(std::string api_base, std::optional<std::string> token)
    : api_base_(std::move(api_base)),
      token_(std::move(token)),
      http_(tvl_http::ClientOptions{.connections = std::make_shared<tvl_http::ConnectionPool>()}) {}

CloudResult<TvlCloudClient> TvlCloudClient::create(const tvl_cloud::endpoint::Endpoints& endpoints,
                                                   const std::optional<std::string>& base,
                                                   const std::optional<std::string>& token) {
  const bool given = base && !orvane_utils::text::is_blank(*base);
  if (!given && endpoints.primary_api_base.empty())
    return std::unexpected(CloudError::no_api_base());
  std::string_view text =
      given ? std::string_view(*base) : std::string_view(endpoints.primary_api_base);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    return std::unexpected(CloudError::invalid_url(std::string(text)));
  }
  if (text.starts_with("http://")) {
    const auto target = tvl_http::url_target(text);
    if (!target || !tvl_http::is_loopback_host(target->host)) {
      return std::unexpected(CloudError::invalid_url(
          std::string(text) + " (plain http is allowed only to this machine; use https)"));
    }
  }
  std::optional<std::string> kept;
  if (token) {
    const std::string_view trimmed = orvane_utils::text::trim(*token);
    if (!trimmed.empty()) {
      if (!fits_header(trimmed)) return std::unexpected(CloudError::invalid_token());
      kept = std::string(trimmed);
    }
  }
  return TvlCloudClient(std::string(text), std::move(kept));
}

TvlCloudClient TvlCloudClient::with_device_id(std::string device_id) && {
  device_id_ = std::move(device_id);
  return std::move(*this);
}

CloudResult<void> TvlCloudClient::validate_id(std::string_view id) {
  const bool fits = !id.empty() && id.size() <= 128 && std::ranges::all_of(id, is_id_char) &&
                    id != "." && id != "..";
  if (!fits) return std::unexpected(CloudError::invalid_id(std::string(id)));
  return {};
}

tvl_http::Headers TvlCloudClient::headers() const {
  tvl_http::Headers out;
  if (token_ && fits_header(*token_)) out.emplace_back("authorization", "Bearer " + *token_);
  out.emplace_back("user-agent", std::string(kUserAgent));
  if (device_id_ && fits_header(*device_id_)) out.emplace_back("x-tvl-device-id", *device_id_);
  return out;
}

CloudResult<void> TvlCloudClient::need_token() const {
  if (!token_) return std::unexpected(CloudError::not_configured());
  return {};
}

CloudResult<TvlCloudClient::Answer> TvlCloudClient::exchange(
    std::string_view method, std::string_view path, const std::optional<std::string>& body) const {
  tvl_http::Request request{.method = std::string(method),
                            .url = api_base_ + std::string(path),
                            .headers = headers(),
                            .timeout = 30s,
                            .max_redirects = 10,
                            // The account's library goes to the service
                            // and comes from it, never from another origin.
                            .redirects = tvl_http::Request::Redirects::kSameOrigin};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  Answer answer;
  bool cut = false;
  bool too_large = false;
  request.on_headers = [&](long status, const tvl_http::Headers&) { answer.status = status; };
  // A refusal's body only explains it: an endless or huge one must neither
  // fill memory nor hide the status. A success's is read whole, up to its
  // cap: past it the answer is no record of the service's.
  request.on_chunk = [&](std::string_view chunk) {
    if (is_success(answer.status)) {
      if (chunk.size() > kAnswerCap - answer.body.size()) {
        too_large = true;
        return false;
      }
      answer.body.append(chunk);
      return true;
    }
    const std::size_t room = kErrorBodyCap - answer.body.size();
    answer.body.append(chunk.substr(0, std::min(room, chunk.size())));
    cut = chunk.size() > room;
    return !cut;
  };
  auto sent = http_.send(request);
  if (sent) {
    answer.status = sent->status;
    return answer;
  }
  if (cut) return answer;
  if (too_large) {
    return std::unexpected(CloudError::network("response body larger than " + std::to_string(kAnswerCap) + " bytes"));
  }
  // A refusal whose body broke off is still that refusal, without its text.
  const long status = answer.status != 0 ? answer.status : sent.error().status;
  if (status != 0 && !is_success(status)) return Answer{status, {}};
  return std::unexpected(CloudError::network(sent.error().text()));
}

CloudResult<std::string> TvlCloudClient::fetch(std::string_view method, std::string_view path,
                                               const std::optional<std::string>& body) const {
  auto answer = exchange(method, path, body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status))
    return std::unexpected(check_response(answer->status, answer->body));
  return std::move(answer->body);
}

CloudResult<void> TvlCloudClient::remove(std::string_view path, bool gone_is_done) const {
  auto answer = exchange("DELETE", path, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!is_success(answer->status) && !(gone_is_done && answer->status == 404)) {
    return std::unexpected(check_response(answer->status, answer->body));
  }
  return {};
}

CloudResult<TvlCloudClient> client_from_config(tvl_db::Settings& settings,
                                               tvl_cloud::endpoint::Endpoint& endpoint) {
  auto config = settings.get_config();
  if (!config) return std::unexpected(CloudError::from(config.error()));
  if (!config->cloud_token) return std::unexpected(CloudError::not_configured());
  const std::string base = endpoint.resolve_api_base(config->cloud_api_base);
  auto client = TvlCloudClient::create(endpoint.endpoints(), base, config->cloud_token);
  if (!client) return std::unexpected(std::move(client.error()));
  return std::move(*client).with_device_id(
      tvl_cloud::personal::device_id_from_machine(config->machine_id));
}

}  // namespace tvl_cloud
