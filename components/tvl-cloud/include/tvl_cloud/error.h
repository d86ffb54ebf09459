#pragma once

// The one error of every operation of the cloud client, and the one routine
// that turns a refused answer of the service into it. `text()` is what the
// front end is shown and what the sync writes to its logs and reports, so
// each kind's text is fixed. A plain value: it owns its texts and may cross
// threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_db/error.h"

namespace tvl_cloud {

struct CloudError {
  enum class Kind {
    NotConfigured,    // "TVL Cloud not configured (missing token)"
    Unauthorized,     // "Unauthorized (401): please sign in to TVL Cloud again"
    Forbidden,        // "Forbidden (403): " + message
    PayloadTooLarge,  // "Payload too large (413): " + message
    VersionConflict,  // "Version conflict (409): server current version is " + current_version
    RateLimited,      // "Rate limited (429): TVL Cloud quota exceeded, try again later"
    Network,          // "Network error: " + message
    Api,              // "API error " + status + " " + code (None / Some("…")) + ": " + message
    InvalidUrl,       // "Invalid URL: " + message
    InvalidId,        // "Invalid id: " + message
    Json,             // "JSON error: " + message
    Database,         // "Database error: " + message
    // Neither `cloudApiBase` nor this build names a service to talk to.
    NoApiBase,  // "TVL Cloud not configured (no API base: set cloudApiBase)"
    // The stored token cannot travel in a header; the token is never shown.
    InvalidToken,  // "Invalid token: it holds a control character; sign in to TVL Cloud again"
  };

  Kind kind = Kind::Network;
  std::string message;
  std::int64_t current_version = 0;  // VersionConflict: -1 when the service gave none
  std::uint16_t status = 0;          // Api: 0 for a document of ours that the service holds
  std::optional<std::string> code;   // Api

  static CloudError not_configured() { return {Kind::NotConfigured}; }
  static CloudError unauthorized() { return {Kind::Unauthorized}; }
  static CloudError forbidden(std::string message) { return {Kind::Forbidden, std::move(message)}; }
  static CloudError payload_too_large(std::string message) {
    return {Kind::PayloadTooLarge, std::move(message)};
  }
  static CloudError version_conflict(std::int64_t current) {
    return {Kind::VersionConflict, {}, current};
  }
  static CloudError rate_limited() { return {Kind::RateLimited}; }
  static CloudError network(std::string message) { return {Kind::Network, std::move(message)}; }
  static CloudError api(std::uint16_t status, std::optional<std::string> code,
                        std::string message) {
    return {Kind::Api, std::move(message), 0, status, std::move(code)};
  }
  static CloudError invalid_url(std::string url) { return {Kind::InvalidUrl, std::move(url)}; }
  static CloudError invalid_id(std::string id) { return {Kind::InvalidId, std::move(id)}; }
  static CloudError json(std::string message) { return {Kind::Json, std::move(message)}; }
  // "Database error: " and the store's own text.
  static CloudError from(const tvl_db::DbError& error) { return {Kind::Database, error.text()}; }
  static CloudError no_api_base() { return {Kind::NoApiBase}; }
  static CloudError invalid_token() { return {Kind::InvalidToken}; }

  std::string text() const;

  bool operator==(const CloudError&) const = default;
};

template <class T>
using CloudResult = std::expected<T, CloudError>;

// The error for an answer whose status lies outside 200 to 299, from that
// status and the body received (at most the first 64 KiB of it; empty when
// it did not arrive). Never fails: a body that is not the service's error
// object gives a message from its first 200 characters, or from the status
// line ("404 Not Found") when it is empty. Pure; safe from any thread.
CloudError check_response(long status, std::string_view body);

}  // namespace tvl_cloud
