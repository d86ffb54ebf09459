#include "tvl_cloud/error.h"

#include <fmt/format.h>

#include "orvane_utils/quoted.h"

namespace tvl_cloud {
namespace {

// A code as a debugger shows an optional text: None, or Some("…") with the
// quotes, backslashes and control characters inside escaped.
std::string debug_form(const std::optional<std::string>& code) {
  if (!code) return "None";
  return "Some(" + orvane_utils::text::quoted(*code, orvane_utils::text::OtherControls::kEscape) +
         ")";
}

}  // namespace

std::string CloudError::text() const {
  switch (kind) {
    case Kind::NotConfigured:
      return "TVL Cloud not configured (missing token)";
    case Kind::Unauthorized:
      return "Unauthorized (401): please sign in to TVL Cloud again";
    case Kind::Forbidden:
      return "Forbidden (403): " + message;
    case Kind::PayloadTooLarge:
      return "Payload too large (413): " + message;
    case Kind::VersionConflict:
      return fmt::format("Version conflict (409): server current version is {}", current_version);
    case Kind::RateLimited:
      return "Rate limited (429): TVL Cloud quota exceeded, try again later";
    case Kind::Network:
      return "Network error: " + message;
    case Kind::Api:
      return fmt::format("API error {} {}: {}", status, debug_form(code), message);
    case Kind::InvalidUrl:
      return "Invalid URL: " + message;
    case Kind::InvalidId:
      return "Invalid id: " + message;
    case Kind::Json:
      return "JSON error: " + message;
    case Kind::Database:
      return "Database error: " + message;
    case Kind::NoApiBase:
      return "TVL Cloud not configured (no API base: set cloudApiBase)";
    case Kind::InvalidToken:
      return "Invalid token: it holds a control character; sign in to TVL Cloud again";
  }
  return message;
}

}  // namespace tvl_cloud
