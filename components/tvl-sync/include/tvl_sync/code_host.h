#pragma once

// The three code hosts gist sync keeps the library on, one gist (on GitLab
// one snippet) per snippet: a client per host over one host-neutral gist
// record, and the signed-in user in one form.
//
// A client is made per operation from the settings and keeps nothing
// between requests; it never changes once made, so one may serve several
// threads. Every request blocks its thread (call them from worker or
// blocking threads, never the main loop) and ends within 30 seconds, body
// included; it follows a redirect only within its own origin (one elsewhere
// fails as Http, naming where it led). Answers are read within a cap, so a hostile host cannot
// exhaust memory. Tokens and request addresses are credentials here (Gitee
// carries its token in the query and the body): no error text and no log
// line holds either.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_http/client.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_sync/error.h"

namespace tvl_runtime {
class Runtime;
}

namespace tvl_sync {

struct CommonGistFile {
  std::string content;  // empty when the host sent none
  std::optional<std::string> raw_url;
  std::optional<std::string> type;
  std::optional<std::int64_t> size;
  // The host sent only the start of the text; the whole of it is at `raw_url`.
  bool truncated = false;

  bool operator==(const CommonGistFile&) const = default;
};

struct CommonGist {
  std::string id;
  std::string description;  // empty when the host sent none
  std::string html_url;
  std::optional<std::string> updated_at;  // verbatim
  std::map<std::string, CommonGistFile> files;
  bool is_public = false;

  bool operator==(const CommonGist&) const = default;
};

// What a push sends, in the snippet's file order: each file's new text, or
// none to delete that file from the gist.
using GistFiles = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A gist of a listing that could not be read whole; the listing still holds
// every other one, and the caller counts this one as failed rather than
// taking the listing for complete.
struct GistFailure {
  std::string id;
  SyncError error;

  bool operator==(const GistFailure&) const = default;
};

struct GistListing {
  std::vector<CommonGist> gists;
  std::vector<GistFailure> failed;
};

// Written as "CloudUser": `login`, `email`, `avatar_url`, absent ones as null.
struct CodeHostUser {
  std::string login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;

  bool operator==(const CodeHostUser&) const = default;
};

void write_json(tvl_models::json::Writer& w, const CodeHostUser& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const CodeHostUser*);

// The caps of what a host's answer may hold.
inline constexpr std::size_t kGistBodyCap = std::size_t{16} << 20;  // a gist, a listing page, raw text
inline constexpr std::size_t kErrorBodyCap = std::size_t{64} << 10;  // kept of a refusal, cut there

// The host's answer records, as far as the clients read them.
struct GitHubGistFile {
  std::optional<std::int64_t> size;
  std::optional<std::string> raw_url;
  std::optional<std::string> type;
  std::optional<std::string> content;
  std::optional<bool> truncated;
};

struct GitHubGist {
  std::string id;
  std::optional<std::string> description;
  std::map<std::string, GitHubGistFile> files;
  std::string html_url;
  bool is_public = false;
  std::optional<std::string> updated_at;
};

struct GitHubUser {
  std::string login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
};

using GiteeGistFile = GitHubGistFile;
using GiteeGist = GitHubGist;
using GiteeUser = GitHubUser;

struct GitLabSnippet {
  std::int64_t id = 0;
  std::string file_name;
  std::optional<std::string> description;
  std::string visibility;
  std::optional<std::string> updated_at;
  std::string web_url;
  std::string raw_url;
};

struct GitLabUser {
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
};

// `text` as one path segment: every byte but the unreserved ones
// (letters, digits, "-", ".", "_", "~") percent-encoded, so "a/b?c" stays
// one segment and adds no query.
std::string encode_path_segment(std::string_view text);

class GitHubClient {
 public:
  static constexpr std::string_view kPublicApiBase = "https://api.github.com";
  static constexpr int kPageSize = 100;
  static constexpr int kFetchesInFlight = 5;

  // The token as configured. Errors: NotConfigured (empty token); Sync
  // "Invalid token: contains control characters" (it could not go out as
  // a header, and the requests would go out anonymous). A blank or absent
  // base gives the public API; every trailing "/" is removed. `runtime`
  // runs a listing's detail fetches on its blocking pool; without one they
  // run one after another on the caller's thread.
  static SyncResult<GitHubClient> create(std::string token, std::optional<std::string> api_base = std::nullopt,
                                         tvl_runtime::Runtime* runtime = nullptr);

  const std::string& api_base() const { return api_base_; }
  tvl_http::Headers default_headers() const;
  static CommonGist to_common_gist(GitHubGist gist);

  // Errors of every request: AuthenticationFailed (401), Api (another
  // status, with its body), Http (no answer, an unreadable or too large
  // body, one that is not the expected record); Sync for an id that is not
  // a gist id, before any request.
  SyncResult<GitHubUser> get_user() const;
  // Every gist, fetched whole (the listing pages carry no contents). A gist
  // whose fetch fails is in `failed`; a failed page fails the listing, and
  // so does a host that pages without end: Sync "Listing stopped after 1000
  // pages: …", or "Listing stopped: the host answered page <n> with the
  // items of page <n-1>" (the same for each host's listing).
  SyncResult<GistListing> list_gists() const;
  // RemoteNotFound for 404. A file the API cut (past 1 MiB it sends the
  // start, marked `truncated`) is read whole from its `raw_url`, within
  // `kGistBodyCap`, with the token only when that address has the API's
  // origin; a file that cannot be read so fails the gist, since its start
  // alone would overwrite the local text.
  SyncResult<CommonGist> get_gist(std::string_view id) const;
  // Success is 201 only: a 200 may be a cache or a proxy's page, not a new gist.
  SyncResult<CommonGist> create_gist(std::string_view description, bool is_public, const GistFiles& files) const;
  // RemoteNotFound for 404.
  SyncResult<CommonGist> update_gist(std::string_view id, std::string_view description, const GistFiles& files) const;
  // 204 or 404 (already gone).
  SyncResult<void> delete_gist(std::string_view id) const;

 private:
  GitHubClient(std::string token, std::string api_base, tvl_runtime::Runtime* runtime);
  SyncResult<CommonGist> whole_files(SyncResult<CommonGist> gist) const;

  std::string token_;
  std::string api_base_;
  tvl_runtime::Runtime* runtime_;
  tvl_http::Client http_;
};

class GiteeClient {
 public:
  static constexpr std::string_view kPublicApiBase = "https://gitee.com/api/v5";
  static constexpr int kPageSize = 20;

  // The token as configured; a token of blanks is sent as it is. Errors:
  // NotConfigured (empty token). `api_base` is the public API unless a test
  // points it elsewhere; trailing "/"s are removed.
  static SyncResult<GiteeClient> create(std::string token, std::string api_base = std::string(kPublicApiBase));

  // Only "Content-Type: application/json": the token travels as
  // `access_token`, in the query of a read and the body of a write.
  static tvl_http::Headers default_headers();
  static CommonGist to_common_gist(GiteeGist gist);

  // Errors as the GitHub client's.
  SyncResult<GiteeUser> get_user() const;
  // Contents come with the listing: one request per page, none per gist
  // but for a file the answer cut, read whole from its `raw_url` as
  // GitHub's are (the token, in the query, only to the API's origin); a
  // gist whose cut file cannot be read is among the listing's failures.
  SyncResult<GistListing> list_gists() const;
  SyncResult<CommonGist> get_gist(std::string_view id) const;
  // 200 or 201.
  SyncResult<CommonGist> create_gist(std::string_view description, bool is_public, const GistFiles& files) const;
  SyncResult<CommonGist> update_gist(std::string_view id, std::string_view description, const GistFiles& files) const;
  // 200, 204 or 404 (already gone).
  SyncResult<void> delete_gist(std::string_view id) const;

 private:
  GiteeClient(std::string token, std::string api_base);
  SyncResult<CommonGist> whole_files(SyncResult<CommonGist> gist) const;

  std::string token_;
  std::string api_base_;
  tvl_http::Client http_;
};

class GitLabClient {
 public:
  static constexpr int kPageSize = 100;

  // Errors, in this order: NotConfigured (empty token); Sync "GitLab URL is
  // required"; Sync "Invalid token: contains control characters". Every
  // trailing "/" of the instance address is removed.
  static SyncResult<GitLabClient> create(std::string token, std::string_view gitlab_url);

  const std::string& base_url() const { return base_url_; }
  tvl_http::Headers default_headers() const;
  // The snippet with its one file, whose text is read from `raw_url` (with
  // the token only when that has the origin of the instance address). A
  // raw text that cannot be read fails the snippet: empty text in its place
  // would overwrite the local text on a pull.
  SyncResult<CommonGist> to_common_gist(const GitLabSnippet& snippet) const;

  SyncResult<GitLabUser> get_user() const;
  // In the host's order; a snippet whose raw text fails is in `failed`.
  SyncResult<GistListing> list_snippets() const;
  // RemoteNotFound for 404.
  SyncResult<CommonGist> get_snippet(std::string_view id) const;
  // A snippet holds one file: the first of `files` with text that is not
  // the metadata file. Sync "No file to send" when there is none, rather
  // than a snippet emptied on the host. Success is 201 only.
  SyncResult<CommonGist> create_snippet(std::string_view description, const GistFiles& files, bool is_public) const;
  // The same file choice; the visibility follows `is_public` as on create.
  // RemoteNotFound for 404.
  SyncResult<CommonGist> update_snippet(std::string_view id, std::string_view description, const GistFiles& files,
                                        bool is_public) const;
  // 200, 204 or 404 (already gone).
  SyncResult<void> delete_snippet(std::string_view id) const;

 private:
  GitLabClient(std::string token, std::string base_url);

  std::string token_;
  std::string base_url_;
  tvl_http::Client http_;
};

CodeHostUser to_code_host_user(GitHubUser user);
CodeHostUser to_code_host_user(GitLabUser user);

}  // namespace tvl_sync
