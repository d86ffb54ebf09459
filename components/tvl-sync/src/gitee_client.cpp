#include <fmt/format.h>

#include "code_host_http.h"
#include "orvane_utils/log.h"
#include "tvl_sync/code_host.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kGiteeTarget = "tvl_sync::gitee";

// Gitee's ids are letters and digits; nothing else may reach a path.
bool is_gitee_id(char c) { return code_host::is_alnum(c); }

}  // namespace

GiteeClient::GiteeClient(std::string token, std::string api_base)
    : token_(std::move(token)), api_base_(std::move(api_base)) {}

SyncResult<GiteeClient> GiteeClient::create(std::string token, std::string api_base) {
  if (token.empty()) return std::unexpected(SyncError::of(SyncError::Kind::NotConfigured));
  return GiteeClient(std::move(token), code_host::without_trailing_slashes(api_base));
}

tvl_http::Headers GiteeClient::default_headers() { return {{"Content-Type", "application/json"}}; }

CommonGist GiteeClient::to_common_gist(GiteeGist gist) { return GitHubClient::to_common_gist(std::move(gist)); }

SyncResult<GiteeUser> GiteeClient::get_user() const {
  const std::string url = api_base_ + "/user?access_token=" + encode_path_segment(token_);
  return code_host::ask<GiteeUser>(http_, {.url = url, .headers = default_headers()}, {200}, false);
}

SyncResult<GistListing> GiteeClient::list_gists() const {
  GistListing out;
  code_host::PageTrail trail;
  for (int page = 1;; ++page) {
    if (auto asked = trail.may_ask(page); !asked) return std::unexpected(std::move(asked.error()));
    const std::string url = fmt::format("{}/gists?access_token={}&page={}&per_page={}", api_base_,
                                        encode_path_segment(token_), page, kPageSize);
    auto listed = code_host::ask<std::vector<GiteeGist>>(http_, {.url = url, .headers = default_headers()}, {200},
                                                         false);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::string> ids;
    for (const auto& gist : *listed) ids.push_back(gist.id);
    if (auto fresh = trail.add(page, std::move(ids)); !fresh) return std::unexpected(std::move(fresh.error()));
    for (auto& gist : *listed) {
      std::string id = gist.id;
      auto whole = whole_files(to_common_gist(std::move(gist)));
      if (whole) {
        out.gists.push_back(std::move(*whole));
      } else {
        orvane_utils::log::warn(kGiteeTarget, "[Gitee] Failed to fetch gist {}: {}", id, whole.error().text());
        out.failed.push_back({std::move(id), std::move(whole.error())});
      }
    }
    if (listed->size() < static_cast<std::size_t>(kPageSize)) return out;
  }
}

SyncResult<CommonGist> GiteeClient::get_gist(std::string_view id) const {
  if (auto checked = code_host::check_id(id, is_gitee_id); !checked) return std::unexpected(checked.error());
  const std::string url = api_base_ + "/gists/" + encode_path_segment(id) + "?access_token=" +
                          encode_path_segment(token_);
  return whole_files(
      code_host::common(code_host::ask<GiteeGist>(http_, {.url = url, .headers = default_headers()}, {200}, true)));
}

SyncResult<CommonGist> GiteeClient::whole_files(SyncResult<CommonGist> gist) const {
  // The token travels in the query, so it is added only to an address on
  // the API's own origin; a cut file's `raw_url` may lie elsewhere.
  return code_host::whole_files(std::move(gist), [this](std::string_view url) {
    std::string address(url);
    if (code_host::same_origin(url, api_base_)) {
      address += address.find('?') == std::string::npos ? '?' : '&';
      address += "access_token=" + encode_path_segment(token_);
    }
    return code_host::raw_text(http_, address, api_base_, default_headers());
  });
}

SyncResult<CommonGist> GiteeClient::create_gist(std::string_view description, bool is_public,
                                                const GistFiles& files) const {
  tvl_http::Request request{.method = "POST", .url = api_base_ + "/gists", .headers = default_headers()};
  tvl_models::put_json_body(request, tvl_models::GiteeCreateGistBody{token_, std::string(description), is_public,
                                                                     code_host::create_files(files)});
  return code_host::common(code_host::ask<GiteeGist>(http_, std::move(request), {200, 201}, false));
}

SyncResult<CommonGist> GiteeClient::update_gist(std::string_view id, std::string_view description,
                                                const GistFiles& files) const {
  if (auto checked = code_host::check_id(id, is_gitee_id); !checked) return std::unexpected(checked.error());
  tvl_models::GiteeUpdateGistBody body{token_, std::string(description), code_host::update_files(files)};
  std::string entries;
  for (const auto& [name, content] : body.files) {
    entries += fmt::format("{}(\"{}\", {})", entries.empty() ? "" : ", ", name, !content.has_value());
  }
  orvane_utils::log::debug(kGiteeTarget, "[Gitee] update_gist files: [{}]", entries);
  tvl_http::Request request{.method = "PATCH", .url = api_base_ + "/gists/" + encode_path_segment(id),
                            .headers = default_headers()};
  tvl_models::put_json_body(request, body);
  return code_host::common(code_host::ask<GiteeGist>(http_, std::move(request), {200}, true));
}

SyncResult<void> GiteeClient::delete_gist(std::string_view id) const {
  if (auto checked = code_host::check_id(id, is_gitee_id); !checked) return std::unexpected(checked.error());
  tvl_http::Request request{.method = "DELETE", .url = api_base_ + "/gists/" + encode_path_segment(id),
                            .headers = default_headers()};
  tvl_models::put_json_body(request, tvl_models::GiteeDeleteGistBody{token_});
  return code_host::ask_done(http_, std::move(request), {200, 204, 404});
}

}  // namespace tvl_sync
