#pragma once

// The JSON bodies of the gist sync's requests to the code hosts: create,
// update and delete a gist on GitHub or Gitee, create or update a snippet on
// GitLab. The Gitee bodies carry the user's access token: a body is a
// credential, never to be logged or shown.
//
// `put_json_body` sets a body's compact JSON text as a request's body and
// names it "application/json" unless the request already has a Content-Type
// of its own. It takes any request with `headers` (a list of name and value
// pairs) and `body` (a string), as the HTTP client's requests have.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tvl_models/json/writer.h"

namespace tvl_models {

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Puts `json_text` into `body`, and adds "Content-Type: application/json" to
// `headers` unless one of them already is a Content-Type (in any letter
// case).
void set_json_body(RequestHeaders& headers, std::string& body, std::string json_text);

// `set_json_body` with the text of one of the bodies below.
template <class Request, class Body>
void put_json_body(Request& request, const Body& body) {
  set_json_body(request.headers, request.body, body.serialize());
}

// One file of a gist being created: its text, or null when the map holds no
// text for it.
struct GistFileContent {
  std::optional<std::string> content;  // "content"

  bool operator==(const GistFileContent&) const = default;
};

// The files of a gist update, by file name: the new text, or none to delete
// the file from the gist (written as null).
using GistFileUpdates = std::map<std::string, std::optional<std::string>>;

// GitHub, POST: create a gist.
struct GistCreateBody {
  std::string description;                        // "description"
  bool is_public = false;                         // "public"
  std::map<std::string, GistFileContent> files;   // "files": by file name

  bool operator==(const GistCreateBody&) const = default;
  std::string serialize() const;
};

// GitHub, PATCH: update a gist.
struct GistUpdateBody {
  std::string description;  // "description"
  GistFileUpdates files;    // "files"

  bool operator==(const GistUpdateBody&) const = default;
  std::string serialize() const;
};

// Gitee, POST: create a gist.
struct GiteeCreateGistBody {
  std::string access_token;                       // "access_token"
  std::string description;                        // "description"
  bool is_public = false;                         // "public"
  std::map<std::string, GistFileContent> files;   // "files"

  bool operator==(const GiteeCreateGistBody&) const = default;
  std::string serialize() const;
};

// Gitee, PATCH: update a gist.
struct GiteeUpdateGistBody {
  std::string access_token;  // "access_token"
  std::string description;   // "description"
  GistFileUpdates files;     // "files"

  bool operator==(const GiteeUpdateGistBody&) const = default;
  std::string serialize() const;
};

// Gitee, DELETE: delete a gist.
struct GiteeDeleteGistBody {
  std::string access_token;  // "access_token"

  bool operator==(const GiteeDeleteGistBody&) const = default;
  std::string serialize() const;
};

// GitLab, POST to create and PUT to update a snippet.
struct GitLabSnippetBody {
  std::string title;                       // "title"
  std::string file_name;                   // "file_name"
  std::string content;                     // "content"
  std::optional<std::string> description;  // "description": null when there is none
  std::string visibility;                  // "visibility": "public" or "private"

  bool operator==(const GitLabSnippetBody&) const = default;
  std::string serialize() const;

  static std::string visibility_of(bool is_public) { return is_public ? "public" : "private"; }
};

void write_json(json::Writer& w, const GistFileContent& value);
void write_json(json::Writer& w, const GistCreateBody& value);
void write_json(json::Writer& w, const GistUpdateBody& value);
void write_json(json::Writer& w, const GiteeCreateGistBody& value);
void write_json(json::Writer& w, const GiteeUpdateGistBody& value);
void write_json(json::Writer& w, const GiteeDeleteGistBody& value);
void write_json(json::Writer& w, const GitLabSnippetBody& value);

}  // namespace tvl_models
