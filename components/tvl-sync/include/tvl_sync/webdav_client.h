#pragma once

// The small HTTP client through which every request of the WebDAV back-up
// goes: a connection test, creating a collection path, and getting, putting
// and deleting one file. Every request carries the Basic credentials from
// the start, so the address must keep them private: https, or plain http
// only to this machine. A redirect is followed only within the server's own
// origin, with the method and body it was sent with; one elsewhere fails as
// Http, naming where it led. Answers are read whole, within a cap (a hostile server cannot
// exhaust memory); each request must end within 30 seconds, body included.
//
// A client never changes once made and keeps nothing between requests, so
// one may serve several threads at once. Every request blocks its thread:
// call them from worker or blocking threads, never the main loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_http/client.h"
#include "tvl_models/json/padded_text.h"
#include "tvl_sync/checksum.h"
#include "tvl_sync/error.h"

namespace tvl_sync {

class ArrivingChecksum;

class WebDavClient {
 public:
  // The largest answer to a GET of a back-up document; a larger one fails
  // as Http.
  static constexpr std::size_t kDocumentCap = std::size_t{512} << 20;
  // The largest answer kept of every other kind: the metadata document, a
  // PROPFIND answer, an error's body (cut there: the error keeps its status).
  static constexpr std::size_t kAnswerCap = std::size_t{64} << 10;

  // `url` with every trailing "/" removed becomes the base of every request
  // (it may carry the WebDAV root's path). Errors: InvalidUrl "URL is
  // empty"; InvalidUrl "WebDAV over plain HTTP is only allowed to this
  // machine; use https" for http to another host (or to a host without a
  // scheme, which the HTTP client would reach over http). Nothing else is
  // checked here: a URL that does not parse fails at its first request, as
  // Http. Empty user names and passwords are accepted.
  static SyncResult<WebDavClient> create(std::string_view url, std::string_view username, std::string_view password);

  const std::string& base_url() const { return base_url_; }
  // Only the Authorization header, "Basic " and the Base64 of
  // "<user>:<password>".
  tvl_http::Headers default_headers() const;
  // The base alone for a path that is empty or only "/"; else the base, "/"
  // and the path without its leading "/"s. Nothing is escaped or collapsed.
  std::string build_url(std::string_view path) const;

  // PROPFIND of the base with Depth 0: true for a 200 or 207 whose body is
  // a WebDAV multistatus document that names the base's folder (as a path
  // or a whole URL, escaped or not, with or without a trailing "/"): any
  // server answers a status. Errors: AuthenticationFailed (401), WebDav (any
  // other status, and "no WebDAV multistatus answer for <folder>" for a
  // body that is none), Http.
  SyncResult<bool> test_connection() const;
  // MKCOL of each level of `path` in turn ("a/b": "/a", then "/a/b"),
  // whatever each answers: an existing or refused level shows only in what
  // follows it. Never fails; sends nothing for a path of slashes only.
  SyncResult<void> create_directory(std::string_view path) const;
  // GET of a file: its whole body on 200, at most `max_bytes` of it.
  // Errors: AuthenticationFailed, RemoteNotFound (404), WebDav, Http (a
  // transport failure, or a body larger than `max_bytes`).
  SyncResult<std::string> download_file(std::string_view path, std::size_t max_bytes = kDocumentCap) const;
  // The same for a back-up document, laid out for the JSON reader as it
  // arrives, so that neither its checksum nor its restore copies it again;
  // every byte sequence that is not UTF-8 replaced by U+FFFD.
  SyncResult<tvl_models::json::PaddedText> download_document(std::string_view path,
                                                            std::size_t max_bytes = kDocumentCap) const;
  // The same, with the document's checksum and the account its root names
  // as `download_checksum` gives them, made while the document arrives: so
  // that a large document's checksum is ready soon after its last byte.
  struct ChecksummedDocument {
    tvl_models::json::PaddedText document;
    DownloadChecksum checksum;
  };
  SyncResult<ChecksummedDocument> download_checksummed_document(std::string_view path,
                                                                std::size_t max_bytes = kDocumentCap) const;
  // PUT of `content` as "application/json": success on 200, 201 or 204.
  // A 409 (a missing parent collection) makes the parent's levels and puts
  // once more; a second 409 is the error. Errors: AuthenticationFailed,
  // WebDav, Http.
  SyncResult<void> upload_file(std::string_view path, std::string content) const;
  // The same for a document the caller goes on reading while it is sent
  // (its checksum), sent from where it lies.
  SyncResult<void> upload_file(std::string_view path, std::shared_ptr<const std::string> content) const;
  // The same for a document sent while it is still being written (chunked,
  // its length unknown); sent again from its start where the PUT is asked
  // again.
  SyncResult<void> upload_file(std::string_view path, std::shared_ptr<tvl_http::BodyStream> content) const;
  // HEAD of a file: the length its 200 announces; none for any other
  // answer, one without a length, or no answer at all, which tell nothing.
  std::optional<std::uint64_t> stored_size(std::string_view path) const;
  // DELETE of a file: success on 200, 204, or 404 (already gone).
  // Errors: AuthenticationFailed, WebDav, Http.
  SyncResult<void> delete_file(std::string_view path) const;

 private:
  WebDavClient(std::string base_url, std::string auth_header);
  // `download_document`, its checksum made as it arrives when `arriving`
  // is given: the text is then checked and repaired only where the checksum
  // says it must be (`download_checksummed_document` does it).
  SyncResult<void> get_document(std::string_view path, std::size_t max_bytes, tvl_models::json::PaddedText& document,
                                std::optional<ArrivingChecksum>* arriving) const;
  // The PUT of `request`'s body to `path`, as `upload_file` says.
  SyncResult<void> put(std::string_view path, tvl_http::Request& request) const;

  std::string base_url_;
  std::string auth_header_;
  tvl_http::Client http_;
};

}  // namespace tvl_sync
