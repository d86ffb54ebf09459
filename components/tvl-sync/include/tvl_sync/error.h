#pragma once

// The one error of the sync core and its clients. `text()` is what the
// front end is shown and the logs carry: a fixed text per kind, or a fixed
// prefix followed by what the kind carries.

#include <cstdint>
#include <expected>
#include <string>

namespace tvl_db {
struct DbError;
}
namespace tvl_http {
struct HttpError;
}

namespace tvl_sync {

struct SyncError {
  enum class Kind {
    NotConfigured,         // "Sync not configured"
    Disabled,              // "Sync disabled"
    Http,                  // "HTTP error: <detail>": transport, time-out, a body too large
    WebDav,                // "WebDAV error: <status> - <detail>"
    Api,                   // "API error: <status> - <detail>"
    Json,                  // "JSON error: <detail>"
    Io,                    // "IO error: <detail>"
    Database,              // "Database error: <detail>"
    InvalidUrl,            // "Invalid URL: <detail>"
    AuthenticationFailed,  // "Authentication failed"
    RemoteNotFound,        // "Remote file not found"
    Conflict,              // "Conflict: local and remote both modified"
    InvalidAccountType,    // "Invalid account type: <detail>"
    Sync,                  // "Sync error: <detail>"
  };

  Kind kind = Kind::Sync;
  std::uint16_t status = 0;  // WebDav and Api only
  std::string detail;

  static SyncError of(Kind kind, std::string detail = {}) { return {kind, 0, std::move(detail)}; }
  static SyncError webdav(std::uint16_t status, std::string body) { return {Kind::WebDav, status, std::move(body)}; }
  static SyncError api(std::uint16_t status, std::string body) { return {Kind::Api, status, std::move(body)}; }
  // "Database error: " and the database's own text.
  static SyncError database(const tvl_db::DbError& error);
  // "HTTP error: " and the HTTP client's own text.
  static SyncError http(const tvl_http::HttpError& error);

  std::string text() const;

  bool operator==(const SyncError&) const = default;
};

template <typename T>
using SyncResult = std::expected<T, SyncError>;

}  // namespace tvl_sync
