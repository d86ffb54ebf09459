#pragma once

// A failure shown by its cause's own text, with no prefix of its own: the
// clipboard history and its search index report store and JSON failures
// this way, so the front end sees exactly what the store or the JSON layer
// said.

#include <expected>
#include <string>
#include <utility>

#include "tvl_db/error.h"

namespace tvl_db {

class GeneralError {
 public:
  explicit GeneralError(std::string cause) : cause_(std::move(cause)) {}

  // The cause's own text of a database error: the store's or the JSON
  // layer's text without the database's prefix; the full text for the kinds
  // that have no cause of their own.
  static GeneralError from(const DbError& error) {
    switch (error.kind) {
      case DbError::Kind::Store:
      case DbError::Kind::Serialization:
      case DbError::Kind::Regex:
        return GeneralError(error.detail);
      default:
        return GeneralError(error.text());
    }
  }

  // The text shown for this error: the cause's text, nothing added.
  const std::string& text() const { return cause_; }

 private:
  std::string cause_;
};

template <typename T>
using GeneralResult = std::expected<T, GeneralError>;

}  // namespace tvl_db
