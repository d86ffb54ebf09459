// Fetching a release package and checking its signature before any byte of
// it is handed out.
#include <strings.h>

#include <charconv>

#include "secure_address.h"
#include "tvl_http/client.h"
#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::updater {
namespace {

// A release package far above this is no program of ours.
constexpr std::size_t kMaxPackageBytes = 512u * 1024 * 1024;

}  // namespace

std::expected<std::string, std::string> Updater::download(
    const Release& release, const Progress& progress,
    const std::function<void()>& on_finished) const {
  if (config_.public_key.empty())
    return std::unexpected(std::string("no update public key configured"));
  if (!secure(release.url))
    return std::unexpected("update package address is not secure: " + release.url);
  std::string bytes;
  std::uint64_t total = 0;
  long status = 0;
  tvl_http::Request request;
  request.url = release.url;
  request.timeout = std::chrono::minutes(30);
  request.max_body_size = kMaxPackageBytes;
  request.on_headers = [&](long answered, const tvl_http::Headers& headers) {
    status = answered;
    for (const auto& [name, value] : headers) {
      if (name.size() != 14 || strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
      std::uint64_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc() && end == value.data() + value.size()) total = length;
    }
  };
  // The body streams in; an error page is not collected, and the cap holds
  // the collected bytes below what any release of ours can be.
  request.on_chunk = [&](std::string_view chunk) {
    if (status < 200 || status >= 300) return false;
    if (bytes.size() + chunk.size() > kMaxPackageBytes) return false;
    bytes.append(chunk);
    if (progress) progress(bytes.size(), total);
    return true;
  };
  auto response = client_->send(request);
  if (on_finished) on_finished();
  if (status != 0 && (status < 200 || status >= 300)) {
    return std::unexpected("update download answered status " + std::to_string(status));
  }
  if (!response)
    return std::unexpected("could not download the update: " + response.error().text());
  if (!response->ok())
    return std::unexpected("update download answered status " + std::to_string(response->status));
  if (!verify_signature(bytes, release.signature, config_.public_key)) {
    return std::unexpected(std::string("the update package's signature is not valid"));
  }
  return bytes;
}

}  // namespace tavrel_lib::updater
