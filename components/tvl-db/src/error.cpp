#include "tvl_db/error.h"

namespace tvl_db {

std::string DbError::text() const {
  switch (kind) {
    case Kind::Store: return "Database error: " + detail;
    case Kind::Serialization: return "Serialization error: " + detail;
    case Kind::Regex: return "Regex error: " + detail;
    case Kind::UserIdNotSet: return "User ID not set";
    case Kind::NotFound: return "Not found: " + detail;
    case Kind::InvalidOperation: return "Invalid operation: " + detail;
    case Kind::Plain: return detail;
  }
  return detail;
}

}  // namespace tvl_db
