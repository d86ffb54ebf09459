#pragma once

// The clipboard history and its search index report store and JSON failures
// by the cause's own text, with no prefix, so the front end sees exactly
// what the store or the JSON layer said.

#include "tvl_db/error.h"

namespace tvl_db {

// A Plain error with the cause's own text of `error`: the store's or the
// JSON layer's text without the database's prefix; the full text for the
// kinds that have no cause of their own.
inline DbError plain_cause(const DbError& error) {
  switch (error.kind) {
    case DbError::Kind::Store:
    case DbError::Kind::Serialization:
    case DbError::Kind::Regex:
      return DbError::plain(error.detail);
    default:
      return DbError::plain(error.text());
  }
}

}  // namespace tvl_db
