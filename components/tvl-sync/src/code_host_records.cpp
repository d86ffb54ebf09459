#include "code_host_http.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

// The field tables of the hosts' answer records, apart from the exchanges
// that read them: the fuzz build reads answers through them alone.

namespace tvl_sync {

namespace json = tvl_models::json;

namespace {

constexpr auto kGistFileSchema = json::schema<GitHubGistFile>(
    "GitHubGistFile",
    json::optional("size", &GitHubGistFile::size),
    json::optional("raw_url", &GitHubGistFile::raw_url),
    json::optional("type", &GitHubGistFile::type),
    json::optional("content", &GitHubGistFile::content),
    json::optional("truncated", &GitHubGistFile::truncated));

constexpr auto kGistSchema = json::schema<GitHubGist>(
    "GitHubGist",
    json::required("id", &GitHubGist::id),
    json::optional("description", &GitHubGist::description),
    json::required("files", &GitHubGist::files),
    json::required("html_url", &GitHubGist::html_url),
    json::required("public", &GitHubGist::is_public),
    json::optional("updated_at", &GitHubGist::updated_at));

constexpr auto kUserSchema = json::schema<GitHubUser>(
    "GitHubUser",
    json::required("login", &GitHubUser::login),
    json::optional("email", &GitHubUser::email),
    json::optional("avatar_url", &GitHubUser::avatar_url));

constexpr auto kSnippetSchema = json::schema<GitLabSnippet>(
    "GitLabSnippet",
    json::required("id", &GitLabSnippet::id),
    json::required("file_name", &GitLabSnippet::file_name),
    json::optional("description", &GitLabSnippet::description),
    json::required("visibility", &GitLabSnippet::visibility),
    json::optional("updated_at", &GitLabSnippet::updated_at),
    json::required("web_url", &GitLabSnippet::web_url),
    json::required("raw_url", &GitLabSnippet::raw_url));

constexpr auto kGitLabUserSchema = json::schema<GitLabUser>(
    "GitLabUser",
    json::required("username", &GitLabUser::username),
    json::optional("email", &GitLabUser::email),
    json::optional("avatar_url", &GitLabUser::avatar_url));

constexpr auto kCloudUserSchema = json::schema<CodeHostUser>(
    "CloudUser",
    json::required("login", &CodeHostUser::login),
    json::optional("email", &CodeHostUser::email),
    json::optional("avatar_url", &CodeHostUser::avatar_url));

}  // namespace

void write_json(json::Writer& w, const CodeHostUser& value) { json::write_record(w, value, kCloudUserSchema); }
std::string describe_json(json::TypeScript& ts, const CodeHostUser*) {
  return json::describe_record(ts, kCloudUserSchema);
}

json::Result<void> read_json(json::Reader& r, GitHubGistFile& out) { return json::read_record(r, out, kGistFileSchema); }
json::Result<void> read_json(json::Reader& r, GitHubGist& out) { return json::read_record(r, out, kGistSchema); }
json::Result<void> read_json(json::Reader& r, GitHubUser& out) { return json::read_record(r, out, kUserSchema); }
json::Result<void> read_json(json::Reader& r, GitLabSnippet& out) { return json::read_record(r, out, kSnippetSchema); }
json::Result<void> read_json(json::Reader& r, GitLabUser& out) { return json::read_record(r, out, kGitLabUserSchema); }

}  // namespace tvl_sync
