#include "tvl_sync/webdav_client.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "arriving_checksum.h"
#include "checksum_parts.h"
#include "multistatus.h"
#include "pages_ahead.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"
#include "tvl_http/url.h"

namespace tvl_sync {
namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
// From this announced length on, a document's pages are made ahead of its
// bytes (pages_ahead.h); below, a thread costs more than it spares.
constexpr std::size_t kPagesAheadFrom = std::size_t{8} << 20;
// The most bytes a read of a downloaded document takes from the socket.
constexpr std::size_t kDocumentPiece = std::size_t{512} << 10;
constexpr std::string_view kPlainHttpRefused = "WebDAV over plain HTTP is only allowed to this machine; use https";

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool only_slashes(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '/'; });
}

struct Answer {
  long status = 0;
  std::string body;
  // The length the answer announced, when it did.
  std::optional<std::uint64_t> length;

  // The body as an error shows it: UTF-8, each bad sequence a U+FFFD.
  std::string text() && { return tvl_db::to_valid_utf8(std::move(body)); }
};

bool one_of(long status, std::initializer_list<long> statuses) {
  return std::ranges::find(statuses, status) != statuses.end();
}

// Sends `request` and reads its answer. An answer whose status is in
// `accepted` is read whole up to `accepted_cap` bytes (past it the exchange
// fails as Http); any other answer is an error that keeps at most
// `kAnswerCap` bytes of its body and stops reading there, so an endless or
// huge body neither fills memory nor hides the status. Given `document`, an
// accepted answer's body goes there instead of into the answer.
// Given `arriving` too, a document of an announced length large enough is
// checksummed as it arrives there.
SyncResult<Answer> exchange(const tvl_http::Client& http, tvl_http::Request& request,
                            std::initializer_list<long> accepted, std::size_t accepted_cap,
                            tvl_models::json::PaddedText* document = nullptr,
                            std::optional<ArrivingChecksum>* arriving = nullptr) {
  Answer answer;
  bool too_large = false;
  bool cut = false;
  // The room `document` was laid out with, and its pages made ahead.
  std::size_t room = 0;
  std::optional<PagesAhead> pages;
  // The server may move a file within its own origin; a redirect elsewhere
  // would send the library, or take one, where the user did not point.
  request.redirects = tvl_http::Request::Redirects::kSameOrigin;
  request.on_headers = [&](long status, const tvl_http::Headers& headers) {
    answer.status = status;
    if (!one_of(status, accepted)) return;
    // A document arrives in one string: sized once from its announced
    // length, never above the cap, it is not copied as it grows.
    for (const auto& [name, value] : headers) {
      if (orvane_utils::text::ascii_lower(name) != "content-length") continue;
      std::size_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec != std::errc() || end != value.data() + value.size()) continue;
      answer.length = length;
      if (length > accepted_cap) continue;
      if (document != nullptr) {
        // Its bytes move: the checksum made of them so far is lost.
        if (arriving != nullptr) arriving->reset();
        pages.reset();
        *document = tvl_models::json::PaddedText::with_room(length);
        room = length;
        if (length >= kPagesAheadFrom) {
          // Only asked for, never written: the bytes that arrive meanwhile stay.
          pages.emplace(const_cast<char*>(document->laid_out()), length + 2 + tvl_models::json::PaddedText::kPadding);
        }
        if (arriving != nullptr && checksum_parts::checksummed_in_pieces(length)) arriving->emplace(length);
      } else {
        answer.body.reserve(length);
      }
    }
  };
  request.on_chunk = [&](std::string_view chunk) {
    const bool ok = one_of(answer.status, accepted);
    const std::size_t cap = ok ? accepted_cap : WebDavClient::kAnswerCap;
    if (ok && document != nullptr) {
      if (document->size() + chunk.size() <= cap) {
        ArrivingChecksum* const checksum = arriving != nullptr && arriving->has_value() ? &**arriving : nullptr;
        // More than announced moves the text to a larger buffer.
        if (document->size() + chunk.size() > room) {
          if (checksum != nullptr) checksum->let_go();
          pages.reset();
        }
        document->append(chunk);
        if (pages) pages->filled(document->size());
        if (checksum != nullptr) checksum->arrived(document->view());
        return true;
      }
      too_large = true;
      return false;
    }
    if (answer.body.size() + chunk.size() <= cap) {
      answer.body.append(chunk);
      return true;
    }
    if (ok) {
      too_large = true;
    } else {
      answer.body.append(chunk.substr(0, cap - answer.body.size()));
      cut = true;
    }
    return false;
  };
  auto sent = http.send(request);
  if (!sent) {
    if (too_large) {
      return std::unexpected(SyncError::of(SyncError::Kind::Http,
                                           "response body larger than " + std::to_string(accepted_cap) + " bytes"));
    }
    if (cut) return answer;
    return std::unexpected(SyncError::http(sent.error()));
  }
  answer.status = sent->status;
  return answer;
}

// Every byte sequence of `document` that is not UTF-8 replaced by U+FFFD.
void repair_text(tvl_models::json::PaddedText& document) {
  std::string repaired;
  (void)tvl_db::valid_utf8_view(document.view(), repaired);
  if (!repaired.empty()) document = tvl_models::json::PaddedText(repaired);
}

SyncError refused(Answer&& answer) {
  if (answer.status == 401) return SyncError::of(SyncError::Kind::AuthenticationFailed);
  const auto status = static_cast<std::uint16_t>(std::clamp<long>(answer.status, 0, 65535));
  return SyncError::webdav(status, std::move(answer).text());
}

}  // namespace

WebDavClient::WebDavClient(std::string base_url, std::string auth_header)
    : base_url_(std::move(base_url)), auth_header_(std::move(auth_header)) {}

SyncResult<WebDavClient> WebDavClient::create(std::string_view url, std::string_view username,
                                              std::string_view password) {
  if (url.empty()) return std::unexpected(SyncError::of(SyncError::Kind::InvalidUrl, "URL is empty"));
  // Basic credentials are readable by anyone on the path: over plain http
  // they may go no further than this machine.
  if (const auto target = tvl_http::url_target(url);
      target && target->scheme == "http" && !tvl_http::is_loopback_host(target->host)) {
    return std::unexpected(SyncError::of(SyncError::Kind::InvalidUrl, std::string(kPlainHttpRefused)));
  }
  std::string credentials(username);
  credentials += ':';
  credentials += password;
  std::string_view base = url;
  while (base.ends_with('/')) base.remove_suffix(1);
  return WebDavClient(std::string(base), "Basic " + base64(credentials));
}

tvl_http::Headers WebDavClient::default_headers() const { return {{"Authorization", auth_header_}}; }

std::string WebDavClient::build_url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return base_url_;
  return base_url_ + "/" + std::string(path);
}

SyncResult<bool> WebDavClient::test_connection() const {
  tvl_http::Request request{.method = "PROPFIND", .url = build_url(""), .headers = default_headers(), .timeout = kTimeout};
  request.headers.emplace_back("Depth", "0");
  auto answer = exchange(http_, request, {200, 207}, kAnswerCap);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status != 200 && answer->status != 207) return std::unexpected(refused(std::move(*answer)));
  // Any server answers a status: only a WebDAV one describes the folder.
  const auto base = tvl_http::parse_absolute_url(base_url_);
  const std::string folder = detail::folder_path(base ? base->path : "");
  if (detail::multistatus_names(answer->body, folder)) return true;
  return std::unexpected(SyncError::webdav(static_cast<std::uint16_t>(answer->status),
                                           fmt::format("no WebDAV multistatus answer for {}", folder.empty() ? "/" : folder)));
}

SyncResult<void> WebDavClient::create_directory(std::string_view path) const {
  std::string prefix;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) {
      prefix += '/';
      prefix.append(path.substr(at, slash - at));
      tvl_http::Request request{.method = "MKCOL", .url = build_url(prefix), .headers = default_headers(),
                                .timeout = kTimeout};
      // An existing level answers 405, a refused one an error: either shows
      // in the answer to what comes next, so neither stops the walk.
      (void)exchange(http_, request, {201}, kAnswerCap);
    }
    at = slash + 1;
  }
  return {};
}

SyncResult<std::string> WebDavClient::download_file(std::string_view path, std::size_t max_bytes) const {
  tvl_http::Request request{.method = "GET", .url = build_url(path), .headers = default_headers(), .timeout = kTimeout};
  auto answer = exchange(http_, request, {200}, max_bytes);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 200) return std::move(answer->body);
  if (answer->status == 404) return std::unexpected(SyncError::of(SyncError::Kind::RemoteNotFound));
  return std::unexpected(refused(std::move(*answer)));
}

SyncResult<tvl_models::json::PaddedText> WebDavClient::download_document(std::string_view path,
                                                                         std::size_t max_bytes) const {
  tvl_models::json::PaddedText document;
  if (auto got = get_document(path, max_bytes, document, nullptr); !got) return std::unexpected(std::move(got.error()));
  return document;
}

SyncResult<WebDavClient::ChecksummedDocument> WebDavClient::download_checksummed_document(
    std::string_view path, std::size_t max_bytes) const {
  ChecksummedDocument out;
  // Declared after the text it reads, so that it stops before the text goes.
  std::optional<ArrivingChecksum> arriving;
  if (auto got = get_document(path, max_bytes, out.document, &arriving); !got) {
    return std::unexpected(std::move(got.error()));
  }
  std::optional<DownloadChecksum> made;
  if (arriving) made = arriving->finish(out.document.view());
  if (made) {
    out.checksum = std::move(*made);
    return out;
  }
  // Not told by its pieces: the text is checked, and repaired, before its
  // whole is read.
  repair_text(out.document);
  out.checksum = download_checksum(out.document);
  return out;
}

SyncResult<void> WebDavClient::get_document(std::string_view path, std::size_t max_bytes,
                                            tvl_models::json::PaddedText& document,
                                            std::optional<ArrivingChecksum>* arriving) const {
  tvl_http::Request request{.method = "GET", .url = build_url(path), .headers = default_headers(), .timeout = kTimeout};
  // Read from the socket in large steps: a document of tens of megabytes
  // took thousands of reads and waits of 16 KiB each.
  request.receive_buffer = kDocumentPiece;
  auto answer = exchange(http_, request, {200}, max_bytes, &document, arriving);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 200) {
    // A document checksummed as it arrived is checked as its pieces are
    // read: every byte of it lies in a piece the parser reads, which
    // refuses bytes that are not UTF-8, or in the layout the cutter checks
    // between them. The checksum then tells whether it must be checked and
    // repaired whole (the caller does that, after it): a second pass over
    // every byte took a core for 4 ms of a 62 MB document's download.
    if (arriving != nullptr && arriving->has_value()) {
      (*arriving)->all_arrived(document.view());
      return {};
    }
    repair_text(document);
    return {};
  }
  if (answer->status == 404) return std::unexpected(SyncError::of(SyncError::Kind::RemoteNotFound));
  return std::unexpected(refused(std::move(*answer)));
}

SyncResult<void> WebDavClient::upload_file(std::string_view path, std::string content) const {
  tvl_http::Request request{.method = "PUT", .url = build_url(path), .headers = default_headers(),
                            .body = std::move(content), .timeout = kTimeout};
  return put(path, request);
}

SyncResult<void> WebDavClient::upload_file(std::string_view path, std::shared_ptr<const std::string> content) const {
  tvl_http::Request request{.method = "PUT", .url = build_url(path), .headers = default_headers(),
                            .timeout = kTimeout};
  request.shared_body = std::move(content);
  return put(path, request);
}

SyncResult<void> WebDavClient::upload_file(std::string_view path, std::shared_ptr<tvl_http::BodyStream> content) const {
  tvl_http::Request request{.method = "PUT", .url = build_url(path), .headers = default_headers(),
                            .timeout = kTimeout};
  request.body_stream = std::move(content);
  return put(path, request);
}

SyncResult<void> WebDavClient::put(std::string_view path, tvl_http::Request& request) const {
  request.headers.emplace_back("Content-Type", "application/json");
  // A 409 is a missing parent collection: made once, then one more try. A
  // server that answers 409 again (or one whose parent is the base itself)
  // would otherwise be asked without end.
  for (int attempt = 0;; ++attempt) {
    auto answer = exchange(http_, request, {200, 201, 204}, kAnswerCap);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (one_of(answer->status, {200, 201, 204})) return {};
    if (answer->status != 409 || attempt > 0) return std::unexpected(refused(std::move(*answer)));
    const std::string parent = std::filesystem::path(std::string(path)).parent_path().string();
    if (only_slashes(parent)) return std::unexpected(SyncError::webdav(409, "Conflict"));
    (void)create_directory(parent);
  }
}

std::optional<std::uint64_t> WebDavClient::stored_size(std::string_view path) const {
  tvl_http::Request request{.method = "HEAD", .url = build_url(path), .headers = default_headers(),
                            .timeout = kTimeout};
  auto answer = exchange(http_, request, {200}, kAnswerCap);
  if (!answer || answer->status != 200 || !answer->length) return std::nullopt;
  return answer->length;
}

SyncResult<void> WebDavClient::delete_file(std::string_view path) const {
  tvl_http::Request request{.method = "DELETE", .url = build_url(path), .headers = default_headers(),
                            .timeout = kTimeout};
  auto answer = exchange(http_, request, {200, 204, 404}, kAnswerCap);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (one_of(answer->status, {200, 204, 404})) return {};
  return std::unexpected(refused(std::move(*answer)));
}

}  // namespace tvl_sync
