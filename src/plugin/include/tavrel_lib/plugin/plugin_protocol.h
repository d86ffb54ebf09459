#pragma once

// The "tavrel-plugin" scheme: a plug-in's page and every file it loads,
// addressed "tavrel-plugin://p/<snippet key>/<file path>" (each segment
// percent-encoded; the file path may travel as one segment, "/" written
// "%2F"), with the page's initial payload in the query parameter "payload"
// as unpadded base64url JSON.
//
// Only the files of a snippet in plug-in mode (`pluginMode` on) are served;
// any other snippet's are not found, whoever knows its key.
// A file comes from the plug-in's npm package or development folder (see
// `read_plugin_file`), else from the snippet's stored files; the manifest
// files always from the store. A request can never reach a file outside the
// plug-in's own: a key or path holding ".." after decoding is refused, and
// files on disk are taken only inside the plug-in's folder with links
// resolved. Every HTML page gets the bridge through which it receives its
// payload and reaches the application; what it may call there is decided
// by the access table for plug-in pages, never by the window showing it.
//
// Nothing is cached: each request reads the store and the disk afresh.
// Safe from any thread (the shell runs requests on its blocking pool).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace shell {
class App;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::plugin {

struct PluginResponse {
  std::string body;
  std::string content_type;
  // The records read whole from the store to answer: the snippet, the
  // manifest and the file served, and the settings.
  std::size_t store_reads = 0;
  // The file records read for their names alone (their content is not
  // copied): those in the snippet's order up to both of those files.
  std::size_t names_read = 0;
};

// The content type of a file by the ending of its path, in lower case;
// "application/octet-stream" for an ending not known.
std::string_view content_type_of(std::string_view path);

// The payload text of a "payload" parameter: unpadded base64url of UTF-8
// text; none for anything else (padding included).
std::optional<std::string> decode_payload_param(std::string_view value);

// The bytes of a stored file: pictures (by the path's ending) are stored as
// base64 text, standard or unpadded base64url; anything else, or text that
// is neither, as it is.
std::string decode_stored_image(std::string_view content, std::string_view path);

// `text` as a JavaScript string literal that is safe inside a script
// element: "<" written "\u003C", tab, line feed and carriage return
// escaped, other control characters dropped.
std::string js_string_literal(std::string_view text);

// The page with root-relative "src" and "href" values made relative, a
// base element for the folder of `main` (unless the page has its own), the
// no-drag style and the bridge script put in after the opening head tag;
// without one, before the last "</body>" (else before "</html>"), unless a
// script of the page comes earlier: then at the start of the body, or
// before that script when it comes first, so that the page's scripts find
// the bridge. A fragment with neither end takes it first, after only a
// doctype, comments and an html tag. Tags inside comments are not looked
// at. A page that is not UTF-8 comes back as it was.
std::string inject_plugin_bridge(std::string_view page, std::string_view snippet_key,
                                 const std::optional<std::string>& payload, const std::optional<std::string>& main);

// One request: `path` is the URL's path as the shell gives it
// (percent-encoded), `query` the text after "?". Serves a JavaScript entry
// module (the manifest's `main`) as a page that loads it. None when the
// request cannot be served: a malformed path, an unknown snippet, a file
// that no source has, a store or disk error (logged).
// `npm_folder` is the npm plug-in folder, or why there is none.
std::optional<PluginResponse> handle_plugin_protocol_request(
    tvl_db::Database& db, std::string_view path, const std::optional<std::string>& query,
    const std::expected<std::filesystem::path, std::string>& npm_folder);

// The scheme's answer in the running application: 200 with the file, 404
// "Not found", 500 "Database not available" before the store is open, 500
// "Internal error" when the request fails unexpectedly.
shell::SchemeResponse serve_plugin_request(shell::App& app, const std::string& path,
                                           const std::optional<std::string>& query);

}  // namespace tavrel_lib::plugin
