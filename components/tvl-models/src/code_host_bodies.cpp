#include "tvl_models/code_host_bodies.h"

#include <algorithm>
#include <cctype>

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

namespace {

// A file of an update: an object holding only the new text, or null to
// delete the file.
struct FileUpdatesCodec {
  static void write(json::Writer& w, const GistFileUpdates& files) {
    w.begin_object();
    for (const auto& [name, content] : files) {
      w.key(name);
      if (content) {
        w.begin_object();
        w.key("content");
        w.string(*content);
        w.end_object();
      } else {
        w.null();
      }
    }
    w.end_object();
  }
};

constexpr auto kFileSchema = json::schema<GistFileContent>(
    "GistFileContent", json::optional("content", &GistFileContent::content));

constexpr auto kGistCreateSchema = json::schema<GistCreateBody>(
    "GistCreateBody",
    json::required("description", &GistCreateBody::description),
    json::required("public", &GistCreateBody::is_public),
    json::required("files", &GistCreateBody::files));

constexpr auto kGistUpdateSchema = json::schema<GistUpdateBody>(
    "GistUpdateBody",
    json::required("description", &GistUpdateBody::description),
    json::required<FileUpdatesCodec>("files", &GistUpdateBody::files));

constexpr auto kGiteeCreateSchema = json::schema<GiteeCreateGistBody>(
    "GiteeCreateGistBody",
    json::required("access_token", &GiteeCreateGistBody::access_token),
    json::required("description", &GiteeCreateGistBody::description),
    json::required("public", &GiteeCreateGistBody::is_public),
    json::required("files", &GiteeCreateGistBody::files));

constexpr auto kGiteeUpdateSchema = json::schema<GiteeUpdateGistBody>(
    "GiteeUpdateGistBody",
    json::required("access_token", &GiteeUpdateGistBody::access_token),
    json::required("description", &GiteeUpdateGistBody::description),
    json::required<FileUpdatesCodec>("files", &GiteeUpdateGistBody::files));

constexpr auto kGiteeDeleteSchema = json::schema<GiteeDeleteGistBody>(
    "GiteeDeleteGistBody", json::required("access_token", &GiteeDeleteGistBody::access_token));

using GitLabBody = GitLabSnippetBody;
constexpr auto kGitLabSchema = json::schema<GitLabBody>(
    "GitLabSnippetBody",
    json::required("title", &GitLabBody::title),
    json::required("file_name", &GitLabBody::file_name),
    json::required("content", &GitLabBody::content),
    json::optional("description", &GitLabBody::description),
    json::required("visibility", &GitLabBody::visibility));

bool names_content_type(std::string_view name) {
  constexpr std::string_view kContentType = "content-type";
  return name.size() == kContentType.size() &&
         std::equal(name.begin(), name.end(), kContentType.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

void set_json_body(RequestHeaders& headers, std::string& body, std::string json_text) {
  body = std::move(json_text);
  const bool has_type = std::any_of(headers.begin(), headers.end(),
                                    [](const auto& header) { return names_content_type(header.first); });
  if (!has_type) headers.emplace_back("Content-Type", "application/json");
}

void write_json(json::Writer& w, const GistFileContent& value) {
  json::write_record(w, value, kFileSchema);
}
void write_json(json::Writer& w, const GistCreateBody& value) {
  json::write_record(w, value, kGistCreateSchema);
}
void write_json(json::Writer& w, const GistUpdateBody& value) {
  json::write_record(w, value, kGistUpdateSchema);
}
void write_json(json::Writer& w, const GiteeCreateGistBody& value) {
  json::write_record(w, value, kGiteeCreateSchema);
}
void write_json(json::Writer& w, const GiteeUpdateGistBody& value) {
  json::write_record(w, value, kGiteeUpdateSchema);
}
void write_json(json::Writer& w, const GiteeDeleteGistBody& value) {
  json::write_record(w, value, kGiteeDeleteSchema);
}
void write_json(json::Writer& w, const GitLabSnippetBody& value) {
  json::write_record(w, value, kGitLabSchema);
}

std::string GistCreateBody::serialize() const { return json::write_text(*this); }
std::string GistUpdateBody::serialize() const { return json::write_text(*this); }
std::string GiteeCreateGistBody::serialize() const { return json::write_text(*this); }
std::string GiteeUpdateGistBody::serialize() const { return json::write_text(*this); }
std::string GiteeDeleteGistBody::serialize() const { return json::write_text(*this); }
std::string GitLabSnippetBody::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
