#include <utility>

#include "tvl_cloud/error.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"
#include "tvl_http/status.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_cloud {
namespace {

namespace json = tvl_models::json;

// The service's error object. Only an object counts: any other JSON value,
// a member of another type or a member given twice makes the body one
// without code and message.
struct ApiErrorBody {
  std::optional<std::string> code;     // "code"
  std::optional<std::string> message;  // "message"
};

// What a 409 adds.
struct ConflictBody {
  std::optional<std::int64_t> current_version;  // "current_version": an integer or null only
};

constexpr auto kApiErrorSchema =
    json::schema<ApiErrorBody>("ApiErrorBody", json::optional("code", &ApiErrorBody::code),
                               json::optional("message", &ApiErrorBody::message));
constexpr auto kConflictSchema = json::schema<ConflictBody>(
    "ConflictBody", json::optional("current_version", &ConflictBody::current_version));

template <class R, class S>
json::Result<void> read_object(json::Reader& r, R& out, const S& schema) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::kObject)
    return std::unexpected(r.invalid_type("struct " + std::string(schema.name)));
  return json::read_record(r, out, schema);
}

json::Result<void> read_json(json::Reader& r, ApiErrorBody& out) {
  return read_object(r, out, kApiErrorSchema);
}
json::Result<void> read_json(json::Reader& r, ConflictBody& out) {
  return read_object(r, out, kConflictSchema);
}

}  // namespace

CloudError check_response(long status, std::string_view body) {
  const std::string text = tvl_db::to_valid_utf8(std::string(body));
  auto decoded = json::read_text<ApiErrorBody>(text);
  std::optional<std::string> code = decoded ? decoded->code : std::nullopt;
  std::string message;
  if (decoded && decoded->message && !decoded->message->empty()) {
    message = *decoded->message;
  } else if (!text.empty()) {
    message = std::string(orvane_utils::text::first_chars(text, 200));
  } else {
    message = tvl_http::status_line(status);
  }

  switch (status) {
    case 401:
      return CloudError::unauthorized();
    case 403:
      return CloudError::forbidden(std::move(message));
    case 409: {
      auto conflict = json::read_text<ConflictBody>(text);
      // -1 where the service named no version.
      const bool given = conflict && conflict->current_version.has_value();
      const std::int64_t current = given ? *conflict->current_version : -1;
      if (code == "version_conflict") return CloudError::version_conflict(current);
      if (!code && given) return CloudError::version_conflict(current);
      return CloudError::api(409, std::move(code), std::move(message));
    }
    case 413:
      return CloudError::payload_too_large(std::move(message));
    case 429:
      return CloudError::rate_limited();
    default:
      return CloudError::api(static_cast<std::uint16_t>(status), std::move(code),
                             std::move(message));
  }
}

}  // namespace tvl_cloud
