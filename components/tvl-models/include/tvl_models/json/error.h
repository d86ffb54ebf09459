#pragma once

// The one error of the JSON layer: every reader of every record fails with a
// `JsonError`, and nothing else. A record that fails to read is never used in
// part; the error says what was wrong and, when the record was read from JSON
// text, where reading stopped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_models::json {

// A place in JSON text: the line (from 1) and the byte column on that line
// (from 1; 0 only for the end of an empty line or empty text).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

class JsonError {
 public:
  enum class Kind {
    kEof,              // the text ended inside a value
    kSyntax,           // malformed JSON: unexpected character, bad escape, trailing characters…
    kRecursionLimit,   // records and lists nested deeper than the reader allows
    kInvalidType,      // a value of the wrong JSON kind
    kInvalidValue,     // a number outside the range of its field
    kInvalidLength,    // an array form with too few (or, in a parsed tree, too many) values
    kUnknownVariant,   // a string that names no variant of an enumeration
    kMissingField,     // a required key absent from an object
    kDuplicateField,   // a key given twice in one object
  };

  JsonError(Kind kind, std::string message, std::optional<Position> position = std::nullopt)
      : kind_(kind), message_(std::move(message)), position_(position) {}

  Kind kind() const { return kind_; }
  // The text without the position, such as "missing field `key`".
  const std::string& message() const { return message_; }
  // Where reading stopped; none for errors met while reading a parsed tree.
  const std::optional<Position>& position() const { return position_; }

  // The error's text: the message, followed by " at line L column C" when the
  // error has a position.
  std::string text() const;

  bool operator==(const JsonError&) const = default;

 private:
  Kind kind_;
  std::string message_;
  std::optional<Position> position_;
};

template <class T>
using Result = std::expected<T, JsonError>;

}  // namespace tvl_models::json
