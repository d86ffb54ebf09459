#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tvl_db {

// The error of every `Database` operation. `text()` is what the front end is
// shown: a fixed prefix per kind, then the cause's own text; a Plain error
// is its cause's text alone, with nothing added (the clipboard history and
// the AI conversations report the store's or the JSON layer's text so). A
// Damaged error is a Store error that also says how to start afresh. A
// File error is a file of the program's own beside the store (a back-up
// document) that could not be written; the store itself is not to blame.
struct DbError {
  enum class Kind {
    Store,
    Serialization,
    Regex,
    UserIdNotSet,
    NotFound,
    InvalidOperation,
    Plain,
    Damaged,
    File
  };
  Kind kind;
  std::string detail;

  static DbError store(std::string text) { return {Kind::Store, std::move(text)}; }
  static DbError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static DbError regex(std::string text) { return {Kind::Regex, std::move(text)}; }
  static DbError user_id_not_set() { return {Kind::UserIdNotSet, {}}; }
  static DbError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static DbError invalid_operation(std::string text) {
    return {Kind::InvalidOperation, std::move(text)};
  }
  static DbError plain(std::string text) { return {Kind::Plain, std::move(text)}; }
  static DbError file(std::string text) { return {Kind::File, std::move(text)}; }
  // The store's data file `file` cannot be opened safely, for `reason`.
  static DbError damaged(const std::string& file, std::string_view reason);

  std::string text() const;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

}  // namespace tvl_db
