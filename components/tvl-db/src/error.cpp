#include "tvl_db/error.h"

#include <fmt/format.h>

namespace tvl_db {

DbError DbError::damaged(const std::string& file, std::string_view reason) {
  return {Kind::Damaged, fmt::format("the store file {} is damaged: {}", file, reason)};
}

std::string DbError::text() const {
  switch (kind) {
    case Kind::Store: return "Database error: " + detail;
    case Kind::Serialization: return "Serialization error: " + detail;
    case Kind::Regex: return "Regex error: " + detail;
    case Kind::UserIdNotSet: return "User ID not set";
    case Kind::NotFound: return "Not found: " + detail;
    case Kind::InvalidOperation: return "Invalid operation: " + detail;
    case Kind::Plain: return detail;
    case Kind::File: return "File error: " + detail;
    case Kind::Damaged:
      return "Database error: " + detail +
             ". The file was left as it is; to keep it aside and start with an empty store, "
             "start Tavrel with --move-damaged-store";
  }
  return detail;
}

}  // namespace tvl_db
