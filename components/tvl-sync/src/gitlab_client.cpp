#include <fmt/format.h>

#include "code_host_http.h"
#include "tvl_db/unicode_text.h"
#include "tvl_http/url_origin.h"
#include "tvl_models/description_encode.h"
#include "tvl_sync/code_host.h"

namespace tvl_sync {
namespace {

// The file a snippet holds: the first one with text that is not the
// metadata. Any other entry would empty the snippet or put the metadata in
// place of its text.
const std::pair<std::string, std::optional<std::string>>* snippet_file(const GistFiles& files) {
  for (const auto& entry : files) {
    if (entry.second && entry.first != tvl_models::kGistMetaFileName) return &entry;
  }
  return nullptr;
}

SyncResult<tvl_models::GitLabSnippetBody> snippet_body(std::string_view description, const GistFiles& files,
                                                       bool is_public) {
  const auto* file = snippet_file(files);
  if (file == nullptr) return std::unexpected(SyncError::of(SyncError::Kind::Sync, "No file to send"));
  return tvl_models::GitLabSnippetBody{file->first, file->first, *file->second, std::string(description),
                                       tvl_models::GitLabSnippetBody::visibility_of(is_public)};
}

}  // namespace

GitLabClient::GitLabClient(std::string token, std::string base_url)
    : token_(std::move(token)), base_url_(std::move(base_url)) {}

SyncResult<GitLabClient> GitLabClient::create(std::string token, std::string_view gitlab_url) {
  if (token.empty()) return std::unexpected(SyncError::of(SyncError::Kind::NotConfigured));
  if (gitlab_url.empty()) return std::unexpected(SyncError::of(SyncError::Kind::Sync, "GitLab URL is required"));
  if (auto checked = code_host::check_header_token(token); !checked) return std::unexpected(checked.error());
  return GitLabClient(std::move(token), code_host::without_trailing_slashes(gitlab_url));
}

tvl_http::Headers GitLabClient::default_headers() const {
  return {{"Authorization", "Bearer " + token_}, {"User-Agent", "Tavrel/2.0"}};
}

SyncResult<CommonGist> GitLabClient::to_common_gist(const GitLabSnippet& snippet) const {
  // The address comes from the host's answer: the token goes only to the
  // instance it was made for.
  auto text = code_host::raw_text(http_, snippet.raw_url, base_url_, default_headers());
  if (!text) return std::unexpected(std::move(text.error()));
  std::string content = std::move(*text);
  const auto size = static_cast<std::int64_t>(content.size());
  CommonGist out{.id = std::to_string(snippet.id),
                 .description = snippet.description.value_or(""),
                 .html_url = snippet.web_url,
                 .updated_at = snippet.updated_at,
                 .files = {},
                 .is_public = snippet.visibility == "public"};
  out.files.emplace(snippet.file_name, CommonGistFile{std::move(content), snippet.raw_url, std::nullopt, size});
  return out;
}

SyncResult<GitLabUser> GitLabClient::get_user() const {
  return code_host::ask<GitLabUser>(http_, {.url = base_url_ + "/api/v4/user", .headers = default_headers()}, {200},
                                    false);
}

SyncResult<GistListing> GitLabClient::list_snippets() const {
  GistListing out;
  code_host::PageTrail trail;
  for (int page = 1;; ++page) {
    if (auto asked = trail.may_ask(page); !asked) return std::unexpected(std::move(asked.error()));
    const std::string url = fmt::format("{}/api/v4/snippets?page={}&per_page={}", base_url_, page, kPageSize);
    auto listed = code_host::ask<std::vector<GitLabSnippet>>(http_, {.url = url, .headers = default_headers()}, {200},
                                                             false);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::string> ids;
    for (const auto& snippet : *listed) ids.push_back(std::to_string(snippet.id));
    if (auto fresh = trail.add(page, std::move(ids)); !fresh) return std::unexpected(std::move(fresh.error()));
    for (const auto& snippet : *listed) {
      auto gist = to_common_gist(snippet);
      if (gist) {
        out.gists.push_back(std::move(*gist));
      } else {
        out.failed.push_back({std::to_string(snippet.id), std::move(gist.error())});
      }
    }
    if (listed->size() < static_cast<std::size_t>(kPageSize)) return out;
  }
}

SyncResult<CommonGist> GitLabClient::get_snippet(std::string_view id) const {
  if (auto checked = code_host::check_id(id, code_host::is_digit); !checked) return std::unexpected(checked.error());
  auto snippet = code_host::ask<GitLabSnippet>(
      http_, {.url = base_url_ + "/api/v4/snippets/" + encode_path_segment(id), .headers = default_headers()}, {200},
      true);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  return to_common_gist(*snippet);
}

SyncResult<CommonGist> GitLabClient::create_snippet(std::string_view description, const GistFiles& files,
                                                    bool is_public) const {
  auto body = snippet_body(description, files, is_public);
  if (!body) return std::unexpected(std::move(body.error()));
  tvl_http::Request request{.method = "POST", .url = base_url_ + "/api/v4/snippets", .headers = default_headers()};
  tvl_models::put_json_body(request, *body);
  auto snippet = code_host::ask<GitLabSnippet>(http_, std::move(request), {201}, false);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  return to_common_gist(*snippet);
}

SyncResult<CommonGist> GitLabClient::update_snippet(std::string_view id, std::string_view description,
                                                    const GistFiles& files, bool is_public) const {
  if (auto checked = code_host::check_id(id, code_host::is_digit); !checked) return std::unexpected(checked.error());
  auto body = snippet_body(description, files, is_public);
  if (!body) return std::unexpected(std::move(body.error()));
  tvl_http::Request request{.method = "PUT", .url = base_url_ + "/api/v4/snippets/" + encode_path_segment(id),
                            .headers = default_headers()};
  tvl_models::put_json_body(request, *body);
  auto snippet = code_host::ask<GitLabSnippet>(http_, std::move(request), {200}, true);
  if (!snippet) return std::unexpected(std::move(snippet.error()));
  return to_common_gist(*snippet);
}

SyncResult<void> GitLabClient::delete_snippet(std::string_view id) const {
  if (auto checked = code_host::check_id(id, code_host::is_digit); !checked) return std::unexpected(checked.error());
  return code_host::ask_done(http_,
                             {.method = "DELETE", .url = base_url_ + "/api/v4/snippets/" + encode_path_segment(id),
                              .headers = default_headers()},
                             {200, 204, 404});
}

}  // namespace tvl_sync
