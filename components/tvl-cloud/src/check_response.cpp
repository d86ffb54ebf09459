#include <fmt/format.h>

#include <array>
#include <utility>

#include "tvl_cloud/error.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvlcloud {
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

// The reason phrases of the HTTP standard's status registry.
constexpr std::array<std::pair<int, std::string_view>, 62> kReasons = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::string status_line(long status) {
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

// The first `count` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
  }
  return text;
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
    message = std::string(first_chars(text, 200));
  } else {
    message = status_line(status);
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

}  // namespace tvlcloud
