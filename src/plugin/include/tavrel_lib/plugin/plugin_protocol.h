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
// Without a `PluginFilesCache` each request reads the store afresh; with
// one, what the store held at its last write. The disk is read at every
// request. Safe from any thread (the shell runs requests on its blocking
// pool).

#include <cstddef>
#include <expected>
#include <memory>
#include <filesystem>
#include <functional>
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
  // manifest and the file served, and the settings; with a cache, those
  // it did not hold.
  std::size_t store_reads = 0;
  // The file records read for their names alone (their content is not
  // copied): those in the snippet's order up to both of those files; with
  // a cache that did not hold the plug-in, all of them.
  std::size_t names_read = 0;
};

// What the scheme keeps of one store's plug-ins between requests, so that
// the requests of one page (a hundred at once and more) neither read every
// stored file's name again nor decode every picture again.
//
// Per plug-in snippet, the key of each of its stored files by name and
// what its manifest names, as the store held them at one count of its
// writes (`tvl_db::Upkeep::write_count`): used only while that count has
// not moved, so after any write, of whatever record, the next request
// reads them afresh and an edit of a plug-in shows at its next request as
// it does without a cache. Per stored picture, its bytes with a digest of
// the text they were decoded from: at the count it was last read at they
// are served unread; after a write the file is read again, and decoded
// again only when its text differs. Snippets that are no plug-in are not
// kept, nor files on disk (linked folders, npm packages) and the settings,
// read at every request.
//
// Pictures are kept up to `picture_bytes` in all: one that would pass it
// drops the others first, and one larger than that is not kept. The
// requests that arrive while one reads a plug-in's names wait for it
// rather than each read them too.
//
// Made for one store and used with that store only. Safe from any thread.
class PluginFilesCache {
 public:
  static constexpr std::size_t kPictureBytes = std::size_t{32} << 20;

  explicit PluginFilesCache(std::size_t picture_bytes = kPictureBytes);
  ~PluginFilesCache();
  PluginFilesCache(const PluginFilesCache&) = delete;
  PluginFilesCache& operator=(const PluginFilesCache&) = delete;

 private:
  friend struct PluginFilesCacheAccess;
  struct State;
  std::unique_ptr<State> state_;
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
// `npm_folder` is the npm plug-in folder, or why there is none; `cache`,
// when given, what is kept of `db`'s plug-ins, which the request reads and
// fills.
std::optional<PluginResponse> handle_plugin_protocol_request(
    tvl_db::Database& db, std::string_view path, const std::optional<std::string>& query,
    const std::expected<std::filesystem::path, std::string>& npm_folder, PluginFilesCache* cache = nullptr);

// The scheme's answer to one request's lookup: 200 with the file it gives,
// 404 "Not found" when it gives none, 500 "Internal error" when it throws,
// whatever it throws (logged with `path`), so that one failing request
// ends neither the program nor the page's other requests.
shell::SchemeResponse answer_plugin_lookup(std::string_view path,
                                           const std::function<std::optional<PluginResponse>()>& lookup);

// The scheme's answer in the running application: 200 with the file, 404
// "Not found", 500 "Database not available" before the store is open, 500
// "Internal error" when the request fails unexpectedly. Served through the
// application's `PluginFilesCache` when it manages one.
shell::SchemeResponse serve_plugin_request(shell::App& app, const std::string& path,
                                           const std::optional<std::string>& query);

}  // namespace tavrel_lib::plugin
