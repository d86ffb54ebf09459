#pragma once

// How a value's JSON form reads to the pages: a TypeScript type, derived
// from the same codecs and field tables that read and write it, so the
// pages' types cannot drift from what the back end sends and takes.
//
// `type_of<T>(ts)` gives the type of `T`'s JSON form: the library's kinds
// map to TypeScript's ("string", "boolean", "number", "T | null", "T[]",
// "Record<string, T>", "unknown" for any JSON value), and a record or an
// enumeration plugs in beside its `read_json` / `write_json` with
//   std::string describe_json(json::TypeScript&, const Record*);
// usually one line over its field table (`describe_record`) or its names
// (`describe_enum`). A type without one fails to compile where it is
// described: a new kind of value must say what it is published as.
//
// Records are declared once each, as interfaces named after their table,
// in the order they are first reached. A record is read in a looser form
// than it is written (defaulted and optional keys may be left out), so it
// may have two: `Name` as written, and `NameSent` as read where that
// differs. Type texts refer to records by reference until `resolve`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/codec.h"
#include "tvl_models/json/record.h"

namespace tvl_models::json {

class TypeScript {
 public:
  // Which side of the bridge a value travels: written by the back end (an
  // answer, an event) or read by it (an argument).
  enum class Form : std::uint8_t { kWritten, kRead };

  // One member of a record's interface.
  struct Member {
    std::string key;
    std::string type;
    bool optional = false;  // may be left out ("key?: type")
  };

  TypeScript() = default;
  TypeScript(const TypeScript&) = delete;
  TypeScript& operator=(const TypeScript&) = delete;

  Form form() const { return form_; }

  // Describes with `form` for the duration of `describe`, then restores the
  // form it had.
  template <class Describe>
  std::string in_form(Form form, Describe&& describe) {
    const Form before = form_;
    form_ = form;
    std::string type = describe();
    form_ = before;
    return type;
  }

  // The interface of the record `identity` (one address per field table),
  // named `name`, in the current form, with the members `members` gives in
  // that form; answers a reference to it, which `resolve` turns into its
  // name. A record reached again answers at once, also while its members
  // are being described (a record that holds itself).
  std::string record(std::string_view name, const void* identity,
                     const std::function<std::vector<Member>()>& members);

  // `type` (made of what this describer answered) with every reference to
  // a record replaced by the record's name. A record reached in one form
  // only, or in both with the same members, is named `name`; one whose
  // read form differs has that form named `name` + "Sent" (what a page
  // sends). Throws std::logic_error when two records come to one name: the
  // module would declare one of them twice.
  std::string resolve(std::string_view type) const;

  // Every record reached so far, in the order first reached, as the text
  // of a TypeScript module ("export type Name = { … };").
  std::string declarations() const;

 private:
  struct Entry {
    std::string name;  // as its table names it
    const void* identity;
    Form form;
    std::string body;  // interface body, with references
  };
  // Each entry's name, and whether it is declared (a read form like its
  // written one is not: it is that one).
  struct Naming {
    std::vector<std::string> names;
    std::vector<bool> declared;
  };
  Naming naming() const;
  static std::string resolve_with(std::string_view type, const std::vector<std::string>& names);

  Form form_ = Form::kWritten;
  std::vector<Entry> entries_;
};

// A union of string literals: the names an enumeration is written as.
std::string describe_enum(std::span<const std::string_view> names);

template <std::size_t N>
std::string describe_enum(const std::array<std::string_view, N>& names) {
  return describe_enum(std::span<const std::string_view>(names));
}

// `type` as an element of a list: parenthesised when it is a union.
std::string list_of(std::string_view type);

template <class T>
std::string type_of(TypeScript& ts);

namespace detail {

template <class T>
struct TypeOf {
  static std::string of(TypeScript& ts) { return describe_json(ts, static_cast<const T*>(nullptr)); }
};

template <>
struct TypeOf<std::string> {
  static std::string of(TypeScript&) { return "string"; }
};

template <>
struct TypeOf<bool> {
  static std::string of(TypeScript&) { return "boolean"; }
};

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct TypeOf<T> {
  static std::string of(TypeScript&) { return "number"; }
};

template <class T>
struct TypeOf<std::optional<T>> {
  static std::string of(TypeScript& ts) {
    std::string type = type_of<T>(ts);
    return type == "unknown" ? type : type + " | null";  // unknown holds null already
  }
};

template <class T>
struct TypeOf<std::vector<T>> {
  static std::string of(TypeScript& ts) { return list_of(type_of<T>(ts)); }
};

template <class T>
struct TypeOf<std::map<std::string, T>> {
  static std::string of(TypeScript& ts) { return "Record<string, " + type_of<T>(ts) + ">"; }
};

// Any JSON value: the pages narrow it where they read it.
template <>
struct TypeOf<nlohmann::json> {
  static std::string of(TypeScript&) { return "unknown"; }
};

// The type a field's codec reads and writes: its value type's own, unless
// the field names a codec of its own, which then says what it publishes
// (`static std::string describe(TypeScript&)`).
template <class C, class T>
struct CodecType {
  static std::string of(TypeScript& ts) { return C::describe(ts); }
};

template <class T>
struct CodecType<Codec<T>, T> {
  static std::string of(TypeScript& ts) { return type_of<T>(ts); }
};

template <class T, class E>
struct CodecType<ListCodec<T, E>, std::vector<T>> {
  static std::string of(TypeScript& ts) { return list_of(CodecType<E, T>::of(ts)); }
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class F>
TypeScript::Member member_of(TypeScript& ts, const F& field) {
  using T = typename F::Type;
  TypeScript::Member member{std::string(field.key), CodecType<typename F::FieldCodec, T>::of(ts)};
  if (ts.form() == TypeScript::Form::kRead) {
    // Only a required key must be there; null reads as none where the
    // value is optional, which its type already says.
    member.optional = field.presence != Presence::kRequired;
  } else if constexpr (kIsOptional<T>) {
    // A writer that leaves out a none never writes null for it.
    if (field.omit_when_none) {
      member.optional = true;
      member.type = CodecType<Codec<typename T::value_type>, typename T::value_type>::of(ts);
    }
  }
  return member;
}

}  // namespace detail

template <class T>
std::string type_of(TypeScript& ts) {
  return detail::TypeOf<std::remove_cvref_t<T>>::of(ts);
}

// The members of the fields of `schema`, in table order, in the current
// form: for a record written as the fields of more than one table.
template <class R, class... F>
std::vector<TypeScript::Member> record_members(TypeScript& ts, const Schema<R, F...>& schema) {
  std::vector<TypeScript::Member> members;
  members.reserve(sizeof...(F));
  std::apply([&](const auto&... field) { (members.push_back(detail::member_of(ts, field)), ...); },
             schema.fields);
  return members;
}

// `members` followed by `more`; a key of `more` already among `members`
// replaces it where it stands (a writer that writes a key twice: a page's
// parser keeps the later value).
std::vector<TypeScript::Member> followed_by(std::vector<TypeScript::Member> members,
                                            std::vector<TypeScript::Member> more);

// The interface of a record read and written over `schema`, named after the
// table.
template <class R, class... F>
std::string describe_record(TypeScript& ts, const Schema<R, F...>& schema) {
  return ts.record(schema.name, &schema, [&] { return record_members(ts, schema); });
}

}  // namespace tvl_models::json
