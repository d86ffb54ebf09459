#pragma once

// The field table: one table per record drives every way the record is read
// and written — the object form and the array form, from JSON text and from a
// parsed tree, and the writer. A record's source file declares its table
// once, for example
//
//   constexpr auto kSchema = json::schema<File>("File",
//       json::required("key", &File::key),
//       json::optional("type", &File::type),
//       json::defaulted("valid", &File::valid, [] { return std::int32_t{1}; }),
//       json::defaulted("voiceAlias", &File::voice_alias));
//
// and implements `read_json` / `write_json` with `read_record` /
// `write_record` over it. Fields are listed in declaration order, which is
// the order keys are written in and the order of the array form.
//
// Reading rules, the same for every record:
// - Object form: keys in any order, matched exactly (letter case included);
//   a key the table does not know is skipped with its whole value; a key
//   given twice fails ("duplicate field `k`"); at the end, the first absent
//   required key in table order fails ("missing field `k`"), other absent
//   keys take their value (none, or the declared default).
// - Array form: the values in table order. When the array ends early, each
//   further field with a declared default takes it; the first one without
//   fails with "invalid length <its position>, expected struct R with N
//   elements". Optional fields without a declared default must be present
//   (as null for none). Values left over fail (see Reader::end_array_form).
// - Any other JSON value fails with the invalid-type error expecting
//   "struct R".

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tvl_models/json/codec.h"

namespace tvl_models::json {

enum class Presence : std::uint8_t {
  kRequired,  // must be there in both forms
  kOptional,  // none when the key is absent; the array form must still hold it
  kDefault,   // the declared default when absent from an object or cut off an array
};

template <class R, class T, class C>
struct Field {
  using Type = T;
  using FieldCodec = C;

  std::string_view key;
  T R::*member;
  Presence presence = Presence::kRequired;
  T (*make_default)() = nullptr;  // kDefault; none gives a value-initialised T
  std::string_view alias{};       // a second name accepted on reading
  bool omit_when_none = false;    // the writer leaves the key out when none

  // Also accept `name` for this field when reading.
  constexpr Field also_named(std::string_view name) const {
    Field f = *this;
    f.alias = name;
    return f;
  }
  // Leave the key out when the optional value is none (only for optionals).
  constexpr Field omitted_when_none() const {
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }

  T absent_value() const {
    if (make_default != nullptr) return make_default();
    return T{};
  }
};

namespace detail {
template <class C, class T>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
}  // namespace detail

// A field without a value for its absence. `C` replaces the value's codec.
template <class C = void, class R, class T>
constexpr auto required(std::string_view key, T R::*member) {
  return Field<R, T, detail::CodecOr<C, T>>{key, member, Presence::kRequired};
}

// An optional field (`std::optional` member) that is none when its key is
// absent, but that the array form must hold.
template <class C = void, class R, class T>
constexpr auto optional(std::string_view key, std::optional<T> R::*member) {
  using M = std::optional<T>;
  return Field<R, M, detail::CodecOr<C, M>>{key, member, Presence::kOptional};
}

// A field whose absence (from an object, or at the end of an array) gives
// `make_default()`, or the value-initialised value (none, empty, 0, false).
template <class C = void, class R, class T>
constexpr auto defaulted(std::string_view key, T R::*member) {
  return Field<R, T, detail::CodecOr<C, T>>{key, member, Presence::kDefault};
}

template <class C = void, class R, class T, class D>
  requires std::is_convertible_v<D, T (*)()>
constexpr auto defaulted(std::string_view key, T R::*member, D make_default) {
  return Field<R, T, detail::CodecOr<C, T>>{key, member, Presence::kDefault,
                                            static_cast<T (*)()>(make_default)};
}

template <class R, class... F>
struct Schema {
  static constexpr std::size_t kSize = sizeof...(F);
  static constexpr std::size_t kNotFound = kSize;

  std::string_view name;  // "File": errors say "struct File"
  std::tuple<F...> fields;

  // The position of the field that `key` names, or kNotFound.
  std::size_t find(std::string_view key) const {
    return find_in(key, std::index_sequence_for<F...>{});
  }

 private:
  template <std::size_t... I>
  std::size_t find_in(std::string_view key, std::index_sequence<I...>) const {
    std::size_t found = kNotFound;
    (void)((same_name(key, std::get<I>(fields).key) ||
                    (!std::get<I>(fields).alias.empty() && same_name(key, std::get<I>(fields).alias))
                ? (found = I, true)
                : false) ||
           ...);
    return found;
  }

  // Names of one length mostly differ in their first letter; checking it
  // first spares a call to compare the bytes for almost every name passed.
  static bool same_name(std::string_view key, std::string_view name) {
    return key.size() == name.size() && (key.empty() || (key[0] == name[0] && key == name));
  }
};

namespace detail {
// Keys are matched as written, before any decoding (Reader::next_key_as_written),
// which is sound only for names without a backslash; a name holding a quote
// could match no key as written. A table of constants breaking this fails
// to compile.
template <class... F>
constexpr void check_names(const std::tuple<F...>& fields) {
  std::apply(
      [](const auto&... field) {
        if (((field.key.find_first_of("\\\"") != std::string_view::npos ||
              field.alias.find_first_of("\\\"") != std::string_view::npos) ||
             ...)) {
          throw std::logic_error("a field name holds a backslash or a quote");
        }
      },
      fields);
}
}  // namespace detail

template <class R, class... F>
constexpr Schema<R, F...> schema(std::string_view name, F... fields) {
  std::tuple<F...> all(fields...);
  detail::check_names(all);
  return Schema<R, F...>{name, all};
}

// The same, from fields gathered in a tuple: for forms of a record that share
// a run of fields, listed once and joined with `std::tuple_cat`.
template <class R, class... F>
constexpr Schema<R, F...> schema_from(std::string_view name, std::tuple<F...> fields) {
  detail::check_names(fields);
  return Schema<R, F...>{name, fields};
}

namespace detail {

// Error texts, built only when an error occurs.
std::string struct_name(std::string_view record);                      // "struct File"
std::string too_short_message(std::size_t position, std::string_view record,
                              std::size_t field_count);                // "invalid length …"
std::string missing_field_message(std::string_view key);               // "missing field `key`"

// A codec may read its member with the record at hand (`read_in`), for a
// field whose reading depends on fields read before it.
template <class R, class F>
Result<void> read_field(Reader& r, R& out, const F& field) {
  if constexpr (requires { F::FieldCodec::read_in(r, out, out.*field.member); }) {
    return F::FieldCodec::read_in(r, out, out.*field.member);
  } else {
    return F::FieldCodec::read(r, out.*field.member);
  }
}

template <class R, class S, std::size_t... I>
Result<void> read_field_at(Reader& r, R& out, const S& schema, std::size_t index,
                           std::index_sequence<I...>) {
  Result<void> status;
  (void)((I == index ? (status = read_field(r, out, std::get<I>(schema.fields)), true) : false) ||
         ...);
  return status;
}

// Gives an absent field its value. Without a declared default that is the
// empty value, reached by emptying the member in place rather than by
// building an empty one to move in: a record has dozens of absent fields.
template <class T>
inline constexpr bool kEmptiedByReset = false;
template <class T>
inline constexpr bool kEmptiedByReset<std::optional<T>> = true;

template <class T>
inline constexpr bool kEmptiedByClear = false;
template <>
inline constexpr bool kEmptiedByClear<std::string> = true;
template <class T>
inline constexpr bool kEmptiedByClear<std::vector<T>> = true;
template <class K, class V>
inline constexpr bool kEmptiedByClear<std::map<K, V>> = true;

template <class T, class F>
[[gnu::always_inline]] inline void set_absent(T& member, const F& field) {
  if (field.make_default != nullptr) {
    member = field.make_default();
  } else if constexpr (kEmptiedByReset<T>) {
    member.reset();
  } else if constexpr (kEmptiedByClear<T>) {
    member.clear();
  } else {
    member = T{};
  }
}

// Whether the field may be left as it is read: seen, or given its absent
// value; false for a required field that is absent.
template <class R, class F>
[[gnu::always_inline]] inline bool fill_one(R& out, const F& field, bool seen) {
  if (seen) return true;
  if (field.presence == Presence::kRequired) return false;
  set_absent(out.*field.member, field);
  return true;
}

template <class R, class S, std::size_t... I>
Result<void> fill_absent(Reader& r, R& out, const S& schema, const bool* seen,
                         std::index_sequence<I...>) {
  std::string_view missing;
  bool complete = ((fill_one(out, std::get<I>(schema.fields), seen[I]) ||
                    (missing = std::get<I>(schema.fields).key, false)) &&
                   ...);
  if (complete) return {};
  return std::unexpected(r.error(JsonError::Kind::kMissingField, missing_field_message(missing)));
}

template <class R, class... F>
Result<void> read_object_form(Reader& r, R& out, const Schema<R, F...>& schema) {
  using S = Schema<R, F...>;
  bool seen[S::kSize + 1] = {};
  for (;;) {
    auto key = r.next_key_as_written();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::size_t index = schema.find(**key);
    if (index == S::kNotFound) {
      // A key with escapes matches no name as written.
      auto decoded = r.decode_key(**key);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (decoded->data() != (*key)->data()) index = schema.find(*decoded);
    }
    if (index == S::kNotFound) {
      if (auto skipped = r.skip(); !skipped) return skipped;
      continue;
    }
    if (seen[index]) {
      std::string_view name;
      std::size_t i = 0;
      std::apply([&](const auto&... f) { ((i++ == index ? (name = f.key, 0) : 0), ...); },
                 schema.fields);
      return std::unexpected(r.duplicate_field(name));
    }
    seen[index] = true;
    if (auto read = read_field_at(r, out, schema, index, std::index_sequence_for<F...>{}); !read) {
      return read;
    }
  }
  return fill_absent(r, out, schema, seen, std::index_sequence_for<F...>{});
}

template <class R, class... F>
Result<void> read_array_form(Reader& r, R& out, const Schema<R, F...>& schema) {
  using S = Schema<R, F...>;
  Result<void> status;
  bool ended = false;
  std::size_t position = 0;
  auto one = [&](const auto& field) {
    if (!ended) {
      auto more = r.next_element();
      if (!more) {
        status = std::unexpected(std::move(more.error()));
        return false;
      }
      ended = !*more;
    }
    if (!ended) {
      status = read_field(r, out, field);
      if (!status) return false;
    } else if (field.presence == Presence::kDefault) {
      out.*field.member = field.absent_value();
    } else {
      status = std::unexpected(r.error(JsonError::Kind::kInvalidLength,
                                        too_short_message(position, schema.name, S::kSize)));
      return false;
    }
    ++position;
    return true;
  };
  std::apply([&](const auto&... field) { (void)(one(field) && ...); }, schema.fields);
  if (!status) return status;
  if (!ended) return r.end_array_form(S::kSize);
  return {};
}

template <class R, class F>
void write_field(Writer& w, const R& value, const F& field) {
  const auto& member = value.*field.member;
  if constexpr (requires { member.has_value(); }) {
    if (field.omit_when_none && !member.has_value()) return;
  }
  w.key(field.key);
  F::FieldCodec::write(w, member);
}

}  // namespace detail

// Reads one record, in object or array form, at the reader's cursor.
template <class R, class... F>
Result<void> read_record(Reader& r, R& out, const Schema<R, F...>& schema) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ValueKind::kObject) {
    if (auto entered = r.enter_object({}); !entered) return entered;
    return detail::read_object_form(r, out, schema);
  }
  if (*kind == ValueKind::kArray) {
    if (auto entered = r.enter_array({}); !entered) return entered;
    return detail::read_array_form(r, out, schema);
  }
  return std::unexpected(r.invalid_type(detail::struct_name(schema.name)));
}

// Writes the record's keys, in table order, without the enclosing braces (for
// records that write further keys after them).
template <class R, class... F>
void write_fields(Writer& w, const R& value, const Schema<R, F...>& schema) {
  std::apply([&](const auto&... field) { (detail::write_field(w, value, field), ...); },
             schema.fields);
}

namespace detail {

// The places of the table's fields in ascending byte order of their keys,
// found once for the table's type: the text is the same in any order,
// since a writer that orders keys moves those that come out of order.
template <class R, class... F>
const std::array<std::size_t, sizeof...(F)>& key_order(const Schema<R, F...>& schema) {
  static const auto order = [&] {
    std::array<std::string_view, sizeof...(F)> keys{};
    std::apply([&](const auto&... field) {
      std::size_t i = 0;
      ((keys[i++] = field.key), ...);
    }, schema.fields);
    std::array<std::size_t, sizeof...(F)> places{};
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    std::ranges::stable_sort(places, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return places;
  }();
  return order;
}

template <class R, class... F, std::size_t... I>
void write_fields_in_key_order(Writer& w, const R& value, const Schema<R, F...>& schema,
                               std::index_sequence<I...>) {
  using Write = void (*)(Writer&, const R&, const Schema<R, F...>&);
  static constexpr std::array<Write, sizeof...(F)> kWrites = {
      +[](Writer& out, const R& v, const Schema<R, F...>& s) { write_field(out, v, std::get<I>(s.fields)); }...};
  for (const std::size_t place : key_order(schema)) kWrites[place](w, value, schema);
}

}  // namespace detail

// Writes the record as one JSON object with its keys in table order, or in
// the order of the keys where the writer orders them anyway.
template <class R, class... F>
void write_record(Writer& w, const R& value, const Schema<R, F...>& schema) {
  w.begin_object();
  if (w.orders_keys()) {
    detail::write_fields_in_key_order(w, value, schema, std::index_sequence_for<F...>{});
  } else {
    write_fields(w, value, schema);
  }
  w.end_object();
}

}  // namespace tvl_models::json
