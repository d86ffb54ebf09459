#pragma once

// What the three code-host clients share: one exchange with a host within
// the body caps, the mapping of its status to an error, the decoding of a
// success body, and the checks made before anything is sent.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_http/client.h"
#include "tvl_models/code_host_bodies.h"
#include "tvl_models/json/io.h"
#include "tvl_sync/code_host.h"

namespace tvl_sync {

// The hosts' answer records, read by their field tables.
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GitHubGistFile& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GitHubGist& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GitHubUser& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GitLabSnippet& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GitLabUser& out);

namespace code_host {

struct Answer {
  long status = 0;
  std::string body;
};

// Sends `request` (the 30-second limit set here). A body of an answer with
// a status in `accepted` is read whole up to `kGistBodyCap` (past it: Http);
// of any other answer at most `kErrorBodyCap` is kept. The request's address
// is never part of an error.
SyncResult<Answer> exchange(const tvl_http::Client& http, tvl_http::Request request,
                            std::initializer_list<long> accepted);

bool one_of(long status, std::initializer_list<long> statuses);

// 401: AuthenticationFailed; 404 when `not_found` is set: RemoteNotFound;
// otherwise Api with the body as UTF-8 text.
SyncError refusal(Answer&& answer, bool not_found);

// A success body as `T`; Http with the decoder's text when it is not one.
template <class T>
SyncResult<T> decode(const Answer& answer) {
  auto value = tvl_models::json::read_text<T>(answer.body);
  if (!value) return std::unexpected(SyncError::of(SyncError::Kind::Http, "error decoding response body: " +
                                                                         value.error().text()));
  return std::move(*value);
}

// One request whose success body is a `T`: the exchange, then the refusal
// of any status outside `accepted`, then the decoding.
template <class T>
SyncResult<T> ask(const tvl_http::Client& http, tvl_http::Request request, std::initializer_list<long> accepted,
                  bool not_found) {
  auto answer = exchange(http, std::move(request), accepted);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!one_of(answer->status, accepted)) return std::unexpected(refusal(std::move(*answer), not_found));
  return decode<T>(*answer);
}

// The same for a request whose answer says only that it was done; its
// body is not read.
SyncResult<void> ask_done(const tvl_http::Client& http, tvl_http::Request request,
                          std::initializer_list<long> accepted);

// The text at `url`, an address a host's answer gave: `with_token` goes
// along only when `url` has the origin of `base`, and a redirect only within
// `url`'s own. Any status from 200 to 206 gives the body, read whole up to
// `kGistBodyCap` as UTF-8 (bytes that are not become U+FFFD); another is Api
// (a 401 too: a raw text is no sign-in).
SyncResult<std::string> raw_text(const tvl_http::Client& http, std::string_view url, std::string_view base,
                                 const tvl_http::Headers& with_token);

// Whether `url` is on the origin of `base`: same scheme, host and port.
bool same_origin(std::string_view url, std::string_view base);

// `gist` with each file the host marked cut (`truncated`: an answer holds
// only the first MiB of a file) read whole through `raw` from its
// `raw_url`, and no longer marked. Sync "The host cut file <name> and gave
// no address of its whole text" without one, or the error of `raw`: the
// start of a text alone would cut the snippet's.
SyncResult<CommonGist> whole_files(SyncResult<CommonGist> gist,
                                   const std::function<SyncResult<std::string>(std::string_view url)>& raw);

// Sync "Invalid token: contains control characters" when "Bearer <token>"
// could not go out as a header value.
SyncResult<void> check_header_token(std::string_view token);

// Sync "Invalid gist id" unless `id` is a non-empty run of the bytes
// `allowed` accepts.
SyncResult<void> check_id(std::string_view id, bool (*allowed)(char));
bool is_hex(char c);
bool is_alnum(char c);
bool is_digit(char c);

// The file maps of the GitHub and Gitee bodies; a name given twice keeps
// its last entry.
std::map<std::string, tvl_models::GistFileContent> create_files(const GistFiles& files);
tvl_models::GistFileUpdates update_files(const GistFiles& files);

// A gist answer of GitHub or Gitee as the common record.
SyncResult<CommonGist> common(SyncResult<GitHubGist> gist);

std::string without_trailing_slashes(std::string_view text);

// The most pages a listing asks for. A host that answers every page full
// would be asked without end (at 100 a page, 100,000 gists).
inline constexpr int kMaxListPages = 1000;

// The pages of one listing as they come: the error that ends it before the
// page past the bound is asked for, or when the host answers a page with
// the very items of the page before, as one that ignores the page number
// does for ever.
class PageTrail {
 public:
  // Before asking for `page` (from 1).
  SyncResult<void> may_ask(int page) const;
  // The ids of `page` as listed.
  SyncResult<void> add(int page, std::vector<std::string> ids);

 private:
  std::vector<std::string> previous_;
};

}  // namespace code_host
}  // namespace tvl_sync
