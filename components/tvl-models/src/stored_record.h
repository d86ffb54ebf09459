#pragma once

// A record's stored text written indented into a document (the back-up) as
// the record's own writer writes the record that text reads as, without
// reading it into the record: a large library's back-up spent most of its
// time making every record's strings and lists and freeing them again. The
// text is walked by the same reader, each value checked as the field's
// reader checks it and written from what the reader gives, by the same
// writer calls, so that the bytes are the writer's own; a text that the
// writer would not write the same (a key missing, unknown, repeated or
// named by its second name, a value of another kind or out of range, the
// array form) is left to the caller, with nothing written. Only fields
// read and written by their type's own codec are walked; a table with any
// other fails to compile.

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "library_fields.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json::stored {

// How a value of type T is walked; a record nested in another is given
// one that calls `copy_record` with its table.
template <class T>
struct Copy;

template <>
struct Copy<std::string> {
  static bool copy(Reader& r, Writer& w) {
    auto kind = r.peek();
    if (!kind || *kind != ValueKind::kString) return false;
    auto text = r.take_string("a string");
    if (!text) return false;
    w.string(*text);
    return true;
  }
};

template <>
struct Copy<bool> {
  static bool copy(Reader& r, Writer& w) {
    auto kind = r.peek();
    if (!kind || *kind != ValueKind::kBool) return false;
    auto value = r.take_bool("a boolean");
    if (!value) return false;
    w.boolean(*value);
    return true;
  }
};

// A whole number within the width and sign of T, as `read_integer` takes
// it, written from its value as `Codec<T>` writes it.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Copy<T> {
  static bool copy(Reader& r, Writer& w) {
    auto kind = r.peek();
    if (!kind || *kind != ValueKind::kNumber) return false;
    auto number = r.take_number("a number");
    if (!number) return false;
    T value{};
    if (number->type == Number::Type::kUnsigned) {
      if (number->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      value = static_cast<T>(number->u);
    } else if (number->type == Number::Type::kSigned) {
      if constexpr (std::is_unsigned_v<T>) {
        return false;
      } else {
        if (number->i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            number->i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return false;
        }
        value = static_cast<T>(number->i);
      }
    } else {
      return false;
    }
    Codec<T>::write(w, value);
    return true;
  }
};

template <class T>
struct Copy<std::optional<T>> {
  static bool copy(Reader& r, Writer& w) {
    auto was_null = r.take_null_if_null();
    if (!was_null) return false;
    if (*was_null) {
      w.null();
      return true;
    }
    return Copy<T>::copy(r, w);
  }
};

template <class T>
struct Copy<std::vector<T>> {
  static bool copy(Reader& r, Writer& w) {
    auto kind = r.peek();
    if (!kind || *kind != ValueKind::kArray) return false;
    if (!r.enter_array("a sequence")) return false;
    w.begin_array();
    while (true) {
      auto next = r.next_element();
      if (!next) return false;
      if (!*next) break;
      if (!Copy<T>::copy(r, w)) return false;
    }
    w.end_array();
    return true;
  }
};

// The object of a record of `schema`: every key the writer writes, once,
// by its own name; a field the writer leaves out when none may be absent,
// and is then none, as the writer leaves it out. The writer orders the keys.
template <class R, class... F>
bool copy_record(Reader& r, Writer& w, const Schema<R, F...>& schema) {
  static_assert((std::is_same_v<typename F::FieldCodec, Codec<typename F::Type>> && ...),
                "a field with a codec of its own is read and written only by it");
  using CopyField = bool (*)(Reader&, Writer&);
  static constexpr std::array<CopyField, sizeof...(F)> kCopies = {&Copy<typename F::Type>::copy...};
  auto kind = r.peek();
  if (!kind || *kind != ValueKind::kObject) return false;
  if (!r.enter_object("a record")) return false;
  w.begin_object();
  std::bitset<sizeof...(F)> seen;
  while (true) {
    auto key = r.next_key_as_written();
    if (!key) return false;
    if (!*key) break;
    std::size_t place = sizeof...(F);
    std::size_t i = 0;
    bool omitted_when_none = false;
    std::apply(
        [&](const auto&... field) {
          (void)((field.key == **key ? (place = i, omitted_when_none = field.omit_when_none, true) : (++i, false)) ||
                 ...);
        },
        schema.fields);
    if (place == sizeof...(F) || seen[place]) return false;
    seen[place] = true;
    if (omitted_when_none) {
      // Written as null, it reads as none, which the writer leaves out.
      auto kind_here = r.peek();
      if (!kind_here || *kind_here == ValueKind::kNull) return false;
    }
    w.key(**key);
    if (!kCopies[place](r, w)) return false;
  }
  std::size_t i = 0;
  bool whole = true;
  std::apply([&](const auto&... field) { ((whole = whole && (seen[i] || field.omit_when_none), ++i), ...); },
             schema.fields);
  if (!whole) return false;
  w.end_object();
  return true;
}

template <>
struct Copy<ExpandIn> {
  static bool copy(Reader& r, Writer& w) { return copy_record(r, w, fields::kExpandInSchema); }
};

// Writes the record of `schema` stored as `text` to `w` as its writer
// writes the record it reads as; false, with nothing written, where the
// writer would not write it the same.
template <class R, class... F>
bool write_stored(IndentedTextWriter& w, std::string_view text, const Schema<R, F...>& schema) {
  const auto mark = w.mark();
  bool copied = false;
  auto read = detail::read_text(text, [&](Reader& r) -> Result<void> {
    copied = copy_record(r, w, schema);
    if (!copied) return std::unexpected(r.error(JsonError::Kind::kInvalidType, "not as its writer writes it"));
    return {};
  });
  if (read && copied) return true;
  w.rewind(mark);
  return false;
}

}  // namespace tvl_models::json::stored
