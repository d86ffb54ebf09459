#include "code_host_http.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "tvl_db/unicode_text.h"
#include "tvl_http/url_origin.h"

namespace tvl_sync {

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (code_host::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

CodeHostUser to_code_host_user(GitHubUser user) {
  return {std::move(user.login), std::move(user.email), std::move(user.avatar_url)};
}

CodeHostUser to_code_host_user(GitLabUser user) {
  return {std::move(user.username), std::move(user.email), std::move(user.avatar_url)};
}

namespace code_host {

bool one_of(long status, std::initializer_list<long> statuses) {
  return std::ranges::find(statuses, status) != statuses.end();
}

SyncResult<Answer> exchange(const tvl_http::Client& http, tvl_http::Request request,
                            std::initializer_list<long> accepted) {
  Answer answer;
  bool cut = false;
  request.timeout = std::chrono::seconds(30);
  // A host may move an answer within its own origin, never elsewhere: a
  // gist, a snippet or the account read from another would be taken for
  // the user's.
  request.redirects = tvl_http::Request::Redirects::kSameOrigin;
  request.on_headers = [&](long status, const tvl_http::Headers&) { answer.status = status; };
  // A refusal keeps the start of its body, so a long error page still
  // reports its status; a wanted body past its cap fails the exchange.
  request.on_chunk = [&](std::string_view chunk) {
    const std::size_t cap = one_of(answer.status, accepted) ? kGistBodyCap : kErrorBodyCap;
    const std::size_t room = cap - answer.body.size();
    answer.body.append(chunk.substr(0, room));
    cut = chunk.size() > room;
    return !cut;
  };
  auto sent = http.send(request);
  if (!sent) {
    if (!cut) return std::unexpected(SyncError::http(sent.error()));
    if (!one_of(answer.status, accepted)) return answer;
    return std::unexpected(SyncError::of(SyncError::Kind::Http, "response body larger than " +
                                                                    std::to_string(kGistBodyCap) + " bytes"));
  }
  answer.status = sent->status;
  return answer;
}

SyncResult<void> ask_done(const tvl_http::Client& http, tvl_http::Request request,
                          std::initializer_list<long> accepted) {
  auto answer = exchange(http, std::move(request), accepted);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!one_of(answer->status, accepted)) return std::unexpected(refusal(std::move(*answer), false));
  return {};
}

bool same_origin(std::string_view url, std::string_view base) {
  auto as_is = tvl_http::with_origin(url, url);
  auto on_base = tvl_http::with_origin(url, base);
  return as_is && on_base && *as_is == *on_base;
}

SyncResult<CommonGist> whole_files(SyncResult<CommonGist> gist,
                                   const std::function<SyncResult<std::string>(std::string_view url)>& raw) {
  if (!gist) return gist;
  for (auto& [name, file] : gist->files) {
    if (!file.truncated) continue;
    if (!file.raw_url) {
      return std::unexpected(SyncError::of(SyncError::Kind::Sync, "The host cut file " + name + " and gave no address of its whole text"));
    }
    auto text = raw(*file.raw_url);
    if (!text) return std::unexpected(std::move(text.error()));
    file.content = std::move(*text);
    file.size = static_cast<std::int64_t>(file.content.size());
    file.truncated = false;
  }
  return gist;
}

SyncResult<std::string> raw_text(const tvl_http::Client& http, std::string_view url, std::string_view base,
                                 const tvl_http::Headers& with_token) {
  tvl_http::Request request{.url = std::string(url)};
  request.headers = same_origin(url, base) ? with_token : tvl_http::Headers{{"User-Agent", "Tavrel/2.0"}};
  // Only an accepted status has its body read whole; the statuses a server
  // gives a file are all here.
  const std::initializer_list<long> kRawText = {200, 201, 202, 203, 204, 205, 206};
  auto answer = exchange(http, std::move(request), kRawText);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!one_of(answer->status, kRawText)) {
    auto error = refusal(std::move(*answer), false);
    if (error.kind == SyncError::Kind::AuthenticationFailed) error = SyncError::api(401, {});
    return std::unexpected(std::move(error));
  }
  return tvl_db::to_valid_utf8(std::move(answer->body));
}

SyncError refusal(Answer&& answer, bool not_found) {
  if (answer.status == 401) return SyncError::of(SyncError::Kind::AuthenticationFailed);
  if (not_found && answer.status == 404) return SyncError::of(SyncError::Kind::RemoteNotFound);
  const auto status = static_cast<std::uint16_t>(std::clamp<long>(answer.status, 0, 65535));
  return SyncError::api(status, tvl_db::to_valid_utf8(std::move(answer.body)));
}

SyncResult<void> check_header_token(std::string_view token) {
  const bool bad = std::ranges::any_of(token, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  if (bad) return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Invalid token: contains control characters"));
  return {};
}

SyncResult<void> check_id(std::string_view id, bool (*allowed)(char)) {
  if (id.empty() || !std::ranges::all_of(id, allowed)) {
    return std::unexpected(SyncError::of(SyncError::Kind::Sync, "Invalid gist id"));
  }
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::map<std::string, tvl_models::GistFileContent> create_files(const GistFiles& files) {
  std::map<std::string, tvl_models::GistFileContent> out;
  for (const auto& [name, content] : files) out.insert_or_assign(name, tvl_models::GistFileContent{content});
  return out;
}

tvl_models::GistFileUpdates update_files(const GistFiles& files) {
  tvl_models::GistFileUpdates out;
  for (const auto& [name, content] : files) out.insert_or_assign(name, content);
  return out;
}

SyncResult<CommonGist> common(SyncResult<GitHubGist> gist) {
  if (!gist) return std::unexpected(std::move(gist.error()));
  return GitHubClient::to_common_gist(std::move(*gist));
}

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

SyncResult<void> PageTrail::may_ask(int page) const {
  if (page <= kMaxListPages) return {};
  return std::unexpected(SyncError::of(
      SyncError::Kind::Sync, fmt::format("Listing stopped after {} pages: the host never gave its last page", kMaxListPages)));
}

SyncResult<void> PageTrail::add(int page, std::vector<std::string> ids) {
  if (page > 1 && !ids.empty() && ids == previous_) {
    return std::unexpected(SyncError::of(
        SyncError::Kind::Sync,
        fmt::format("Listing stopped: the host answered page {} with the items of page {}", page, page - 1)));
  }
  previous_ = std::move(ids);
  return {};
}

}  // namespace code_host
}  // namespace tvl_sync
