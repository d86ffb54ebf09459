// Asking the update feed for a release newer than the running one.
#include <charconv>
#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/text.h"
#include "secure_address.h"
#include "tvl_http/client.h"
#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::updater {
namespace {

using orvane_utils::text::replace_all;

std::string expand(std::string url, const Config& c) {
  for (const auto& [name, value] :
       {std::pair{std::string_view("current_version"), c.current_version},
        std::pair{std::string_view("target"), c.target},
        std::pair{std::string_view("arch"), c.arch}}) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

std::vector<int> version_parts(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<int> parts;
  while (!v.empty()) {
    int n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    parts.push_back(ec == std::errc() ? n : 0);
    const auto dot = v.find('.');
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  parts.resize(3, 0);
  return parts;
}

}  // namespace

std::expected<std::optional<Release>, std::string> Updater::check() const {
  const Config& config = config_;
  if (config.endpoints.empty())
    return std::unexpected(std::string("no update endpoint configured"));
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    const std::string url = expand(endpoint, config);
    if (!secure(url)) return std::unexpected("update endpoint is not secure: " + url);
    tvl_http::Request request;
    request.url = url;
    request.max_body_size = 1024 * 1024;
    auto response = client_->send(request);
    if (!response) {
      last_error = "could not fetch the update feed: " + response.error().text();
      continue;
    }
    if (response->status == 204) return std::optional<Release>{};
    if (!response->ok()) {
      last_error = "update feed answered status " + std::to_string(response->status);
      continue;
    }
    auto parsed = orvane_utils::json::parse_bounded(response->body);
    if (!parsed && parsed.error() == orvane_utils::json::ParseError::kTooDeep) {
      return std::unexpected(std::string(orvane_utils::json::error_text(parsed.error())));
    }
    const nlohmann::json manifest = std::move(parsed).value_or(nlohmann::json());
    if (!manifest.is_object() || !manifest.contains("version") ||
        !manifest["version"].is_string()) {
      return std::unexpected(std::string("the update feed gave no valid release"));
    }
    Release release;
    release.version = manifest["version"].get<std::string>();
    if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string())
      release.notes = n->get<std::string>();
    const nlohmann::json* source = &manifest;
    if (auto platforms = manifest.find("platforms");
        platforms != manifest.end() && platforms->is_object()) {
      auto entry = platforms->find(config.target + "-" + config.arch);
      if (entry == platforms->end()) {
        return std::unexpected("the release has no package for " + config.target + "-" +
                               config.arch);
      }
      source = &*entry;
    }
    auto url_it = source->find("url");
    auto sig_it = source->find("signature");
    if (url_it == source->end() || sig_it == source->end() || !url_it->is_string() ||
        !sig_it->is_string()) {
      return std::unexpected("the release has no package for " + config.target + "-" + config.arch);
    }
    release.url = url_it->get<std::string>();
    release.signature = sig_it->get<std::string>();
    if (version_parts(release.version) <= version_parts(config.current_version))
      return std::optional<Release>{};
    return std::optional<Release>(std::move(release));
  }
  return std::unexpected(last_error);
}

}  // namespace tavrel_lib::updater
