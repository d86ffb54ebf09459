#include "tvl_sync/error.h"

#include <fmt/format.h>

#include "tvl_db/error.h"
#include "tvl_http/client.h"

namespace tvl_sync {

SyncError SyncError::database(const tvl_db::DbError& error) { return of(Kind::Database, error.text()); }

SyncError SyncError::http(const tvl_http::HttpError& error) { return of(Kind::Http, error.text()); }

std::string SyncError::text() const {
  switch (kind) {
    case Kind::NotConfigured: return "Sync not configured";
    case Kind::Disabled: return "Sync disabled";
    case Kind::Http: return "HTTP error: " + detail;
    case Kind::WebDav: return fmt::format("WebDAV error: {} - {}", status, detail);
    case Kind::Api: return fmt::format("API error: {} - {}", status, detail);
    case Kind::Json: return "JSON error: " + detail;
    case Kind::Io: return "IO error: " + detail;
    case Kind::Database: return "Database error: " + detail;
    case Kind::InvalidUrl: return "Invalid URL: " + detail;
    case Kind::AuthenticationFailed: return "Authentication failed";
    case Kind::RemoteNotFound: return "Remote file not found";
    case Kind::Conflict: return "Conflict: local and remote both modified";
    case Kind::InvalidAccountType: return "Invalid account type: " + detail;
    case Kind::Sync: return "Sync error: " + detail;
  }
  return detail;
}

}  // namespace tvl_sync
