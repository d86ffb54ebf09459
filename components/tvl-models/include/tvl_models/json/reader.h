#pragma once

// A cursor over one JSON value, read front to back. The field readers of the
// records are written once against this interface; two sources implement it:
// stored JSON text (read in one pass, without building a tree) and a parsed
// tree (`nlohmann::json`, as the back-up import and the command arguments
// hand it over). Not safe to share between threads.
//
// Protocol: the cursor always stands at one value. A `take_*` call consumes
// it; `enter_array` / `enter_object` step into it, and then `next_element` /
// `next_key` move the cursor to each member in turn until they report the
// end. Every value must be consumed, entered to its end or skipped before the
// cursor moves on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tvl_models/json/error.h"

namespace tvl_models::json {

enum class ValueKind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

struct MemberTable;

// A JSON number as read. Whole numbers without fraction or exponent keep their
// exact value when they fit 64 bits: non-negative ones as unsigned, negative
// ones as signed; every other number is a double.
struct Number {
  enum class Type : std::uint8_t { kUnsigned, kSigned, kFloat };
  Type type = Type::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number of_unsigned(std::uint64_t v) { return {Type::kUnsigned, v, 0, 0}; }
  static Number of_signed(std::int64_t v) { return {Type::kSigned, 0, v, 0}; }
  static Number of_float(double v) { return {Type::kFloat, 0, 0, v}; }
};

class Reader {
 public:
  virtual ~Reader() = default;

  // The kind of the value at the cursor, without consuming it. Malformed text
  // fails here with a syntax or end-of-input error.
  virtual Result<ValueKind> peek() = 0;

  // Each `take_*` consumes the value at the cursor. A value of another kind
  // fails with the invalid-type error naming `expected` (such as "a string").
  virtual Result<void> take_null(std::string_view expected) = 0;
  // Consumes the value at the cursor when it is null and gives true; gives
  // false and leaves any other value in place. Fails as `peek` and
  // `take_null("null")` would. Optional fields, mostly null in stored
  // records, take this one step instead of two.
  virtual Result<bool> take_null_if_null() {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != ValueKind::kNull) return false;
    if (auto taken = take_null("null"); !taken) return std::unexpected(std::move(taken.error()));
    return true;
  }
  virtual Result<bool> take_bool(std::string_view expected) = 0;
  virtual Result<Number> take_number(std::string_view expected) = 0;
  // The text with its escapes decoded; the view is valid until the next call
  // on this reader.
  virtual Result<std::string_view> take_string(std::string_view expected) = 0;
  // Whether the text the last `take_string` gave is its source's own bytes
  // between the quotes, with no escape among them, read by a parser that
  // refuses a text that is not UTF-8 or holds a control character within a
  // string: a text that needs no escape and no check to be written as JSON.
  // False where the reader cannot tell.
  virtual bool last_string_as_written() const { return false; }
  // Whether every view `take_string` and the keys give stays valid until
  // the whole read ends, not only until the next call: a caller that holds
  // many of them for the read's length may then hold the views instead of
  // copies.
  virtual bool texts_last_the_read() const { return false; }
  // The same, with the decoded text assigned to `out`: a reader that can
  // write it there straight from its source spares the copy in between. On
  // failure `out` is left in an unspecified state.
  virtual Result<void> take_string_into(std::string& out, std::string_view expected) {
    auto text = take_string(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    out.assign(text->data(), text->size());
    return {};
  }
  // The same, for a field whose text mostly repeats that of `previous`, a
  // field of the same record read before it: when the value at the cursor
  // is written byte for byte as the text last read into `previous` was, and
  // that text held escapes, a reader may copy `previous` instead of decoding
  // the escapes again.
  virtual Result<void> take_repeated_string_into(std::string& out, std::string_view expected,
                                                 const std::string& previous) {
    (void)previous;
    return take_string_into(out, expected);
  }
  // Steps into the array (object) at the cursor; each counts as one level of
  // nesting. Another kind of value fails with the invalid-type error.
  virtual Result<void> enter_array(std::string_view expected) = 0;
  virtual Result<void> enter_object(std::string_view expected) = 0;
  // Moves the cursor to the next element; false when the array ended (the
  // reader is then back in the enclosing value).
  virtual Result<bool> next_element() = 0;
  // Moves the cursor to the value of the next key and gives the key (escapes
  // decoded, valid until the next call); none when the object ended.
  virtual Result<std::optional<std::string_view>> next_key() = 0;
  // The same step, giving the key as the source wrote it, escapes undecoded
  // (valid until the next call). The record readers match it against their
  // field names, none of which holds a backslash, so a key that matches one
  // is that name; only a key that matches none needs `decode_key`. The text
  // reader spares decoding and copying every key this way.
  virtual Result<std::optional<std::string_view>> next_key_as_written() { return next_key(); }
  // The decoded text of `written`, the key `next_key_as_written` just gave
  // (valid until the next call). A bad escape fails as in `next_key`.
  virtual Result<std::string_view> decode_key(std::string_view written) { return written; }
  // Reads the members of the object just entered, up to and including its
  // end, by `table` (a record's field table as this library's sources lay
  // it out): each key found there is read into `record` by its field's
  // reader and marked in `seen` (`seen_count` counts them); unknown keys are
  // skipped; a key given twice fails. Absent fields are the caller's. The default steps through the calls above one member
  // at a time; the text reader runs the same loop on its own token index,
  // passing runs of null members in one step and storing the common kinds
  // of value itself, with the same results and errors.
  virtual Result<void> read_members(const MemberTable& table, void* record, bool* seen,
                                    std::size_t& seen_count);

  // Consumes the value at the cursor, however deep it nests, checking that it
  // is well formed. Skipped values do not count towards the nesting limit.
  virtual Result<void> skip() = 0;

  // Fails when the array that holds an array-form record has values left
  // after its `field_count` fields; otherwise consumes its end.
  virtual Result<void> end_array_form(std::size_t field_count) = 0;

  // The invalid-type error for the value at the cursor (which it may consume):
  // "invalid type: <what was found>, expected <expected>".
  virtual JsonError invalid_type(std::string_view expected) = 0;
  // An error placed where reading stopped: after the last value, key or
  // closing bracket consumed.
  virtual JsonError error(JsonError::Kind kind, std::string message) = 0;
  // The duplicate-field error for the key `next_key` just gave.
  virtual JsonError duplicate_field(std::string_view key) = 0;
  // The error for a value at the cursor that can name no enumeration variant
  // (neither a string nor an object).
  virtual JsonError not_a_variant() = 0;
};

}  // namespace tvl_models::json
