#pragma once

// How each kind of field value is read and written: `Codec<T>` for the
// library types (text, true/false, the integer kinds by width, floating,
// optional, list, map, any JSON value), and the helpers through which
// records and enumerations plug in.
//
// A record type plugs in by declaring, beside it, the two free functions
//   Result<void> read_json(Reader&, Record&);
//   void write_json(Writer&, const Record&);
// (usually one line each over its field table, json/record.h); an
// enumeration does the same over `read_enum` / `write_enum` below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models::json {

namespace detail {
// Runs `work` once the outermost text read running on this thread has ended
// (at once when none is running, or when too many wait): work a read leaves
// for later so that it does not come between the read's own allocations.
// The same `work` asked for twice in one read runs once; it must not throw.
void after_read(void (*work)());
}  // namespace detail

// Records and enumerations: found through their own `read_json` / `write_json`.
template <class T>
struct Codec {
  static Result<void> read(Reader& r, T& out) { return read_json(r, out); }
  static void write(Writer& w, const T& value) { write_json(w, value); }
};

// Text: a JSON string; anything else, null included, is of the wrong type.
template <>
struct Codec<std::string> {
  static Result<void> read(Reader& r, std::string& out) {
    return r.take_string_into(out, "a string");
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
};

// Text that the other side may also send as null, which reads as the
// empty text; written as a string. For a field declared with it.
struct NullAsEmptyTextCodec {
  static Result<void> read(Reader& r, std::string& out) {
    auto was_null = r.take_null_if_null();
    if (!was_null) return std::unexpected(std::move(was_null.error()));
    if (*was_null) {
      out.clear();
      return {};
    }
    return Codec<std::string>::read(r, out);
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
};

// true or false only.
template <>
struct Codec<bool> {
  static Result<void> read(Reader& r, bool& out) {
    auto value = r.take_bool("a boolean");
    if (!value) return std::unexpected(std::move(value.error()));
    out = *value;
    return {};
  }
  static void write(Writer& w, bool value) { w.boolean(value); }
};

// Whole numbers within the range of the field's width and sign. A number with
// a fraction or an exponent is of the wrong type; an integer out of range
// fails with the invalid-value error. Expected kinds are named "u8", "i32"….
Result<void> read_integer(Reader& r, std::uint8_t& out);
Result<void> read_integer(Reader& r, std::uint16_t& out);
Result<void> read_integer(Reader& r, std::uint32_t& out);
Result<void> read_integer(Reader& r, std::uint64_t& out);
Result<void> read_integer(Reader& r, std::int32_t& out);
Result<void> read_integer(Reader& r, std::int64_t& out);

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) { return read_integer(r, out); }
  static void write(Writer& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(value);
    } else {
      w.unsigned_integer(value);
    }
  }
};

// A count, as the tools' arguments take it: a whole number from 0 to
// 2^64 − 1, named "usize" in errors (where a u64 field says "u64").
Result<void> read_count(Reader& r, std::uint64_t& out);

struct CountCodec {
  static Result<void> read(Reader& r, std::uint64_t& out) { return read_count(r, out); }
  static void write(Writer& w, std::uint64_t value) { w.unsigned_integer(value); }
};

// Any JSON number; whole numbers are converted.
Result<void> read_floating(Reader& r, double& out);
Result<void> read_floating(Reader& r, float& out);

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static Result<void> read(Reader& r, T& out) { return read_floating(r, out); }
  static void write(Writer& w, T value) { w.number(value); }
};

// null for none, otherwise the inner kind, read and written by `E` (a field
// whose value takes another form than its type's own names it).
template <class T, class E = Codec<T>>
struct OptionalCodec {
  static Result<void> read(Reader& r, std::optional<T>& out) {
    auto was_null = r.take_null_if_null();
    if (!was_null) return std::unexpected(std::move(was_null.error()));
    if (*was_null) {
      out.reset();
      return {};
    }
    return E::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& value) {
    if (value) {
      E::write(w, *value);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A JSON array whose every element is of the inner kind, read and written
// by `E` (a field whose elements take another form than their type's own
// names it); the first element that fails fails the list.
template <class T, class E = Codec<T>>
struct ListCodec {
  static Result<void> read(Reader& r, std::vector<T>& out) {
    if constexpr (sizeof(T) >= kStagedElementSize) {
      // Large elements (records) are read into a list kept for the thread
      // and then handed to `out`: growing `out` as they come moved every
      // element read so far each time, and each of its allocations was one
      // of the allocator's costly large ones.
      Staged& staged = thread_staged();
      if (!staged.busy) {
        struct Staging {
          explicit Staging(Staged& staged) : staged_(staged) {
            staged_.busy = true;
            refill();
          }
          ~Staging() {
            staged_.list.clear();
            staged_.busy = false;
          }
          Staged& staged_;
        } staging(staged);
        auto read = read_into(r, staged.list);
        if (!read) return read;
        const std::size_t capacity = staged.list.capacity();
        if (capacity <= 2 * staged.list.size()) {
          // `out` takes the staged storage whole, no larger than growing it
          // would have made it, and the thread's list gets storage of the
          // same size again: one allocation, where moving the elements over
          // cost a move and a destruction of every record. That allocation
          // waits for the end of the whole text: a large block taken while
          // the small blocks a record's texts freed are still queued makes
          // the allocator merge them all, and every small allocation after
          // it in the same read then takes its slow path.
          out.swap(staged.list);
          staged.list.clear();
          staged.wanted = capacity;
          detail::after_read(&refill);
        } else {
          // A list far shorter than the thread's longest: `out` at its size.
          out.clear();
          out.reserve(staged.list.size());
          for (T& element : staged.list) out.push_back(std::move(element));
        }
        return read;
      }
    }
    return read_into(r, out);
  }
  static void write(Writer& w, const std::vector<T>& value) {
    w.begin_array();
    for (const auto& element : value) E::write(w, element);
    w.end_array();
  }

 private:
  static constexpr std::size_t kStagedElementSize = 128;

  struct Staged {
    std::vector<T> list;
    // The capacity the list is to be given again once it gave its storage away.
    std::size_t wanted = 0;
    bool busy = false;
  };
  static Staged& thread_staged() {
    thread_local Staged staged;
    return staged;
  }
  // Gives the thread's list the storage it gave away, if it has not got it
  // yet (the same list read twice in one text takes it at its second read).
  // Runs as a read ends, where nothing may throw: without the memory the
  // list grows as it is read next, as it would have.
  static void refill() noexcept {
    Staged& staged = thread_staged();
    if (staged.list.capacity() >= staged.wanted) return;
    try {
      staged.list.reserve(staged.wanted);
    } catch (const std::bad_alloc&) {
      staged.wanted = 0;
    }
  }

  static Result<void> read_into(Reader& r, std::vector<T>& out) {
    out.clear();
    if (auto entered = r.enter_array("a sequence"); !entered) return entered;
    for (;;) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto read = E::read(r, out.emplace_back()); !read) return read;
    }
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// A JSON object read as a map from its keys; a key given twice keeps its last
// value. Written in the map's (byte-wise) key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<void> read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    if (auto entered = r.enter_object("a map"); !entered) return entered;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (auto read = Codec<T>::read(r, out[std::string(**key)]); !read) return read;
    }
  }
  static void write(Writer& w, const std::map<std::string, T>& value) {
    w.begin_object();
    for (const auto& [key, element] : value) {
      w.key(key);
      Codec<T>::write(w, element);
    }
    w.end_object();
  }
};

// Any JSON value, kept as a tree (a field "passed on unchanged").
// Nested arrays and objects count towards the reader's nesting limit.
template <>
struct Codec<nlohmann::json> {
  static Result<void> read(Reader& r, nlohmann::json& out);
  static void write(Writer& w, const nlohmann::json& value) { w.any(value); }
};

// Enumerations of unit variants, written as the variant's name. A reader
// accepts the name as a JSON string, or an object whose only key is the name
// and whose value is null; names match exactly, letter case included. Another
// string fails with "unknown variant `x`, expected one of `a`, `b`, …"; a
// value of any other kind fails as no value at all. Gives the variant's index.
Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names);

// For an `enum class` whose values are 0, 1, … in the order of `names`.
template <class E, std::size_t N>
Result<void> read_enum(Reader& r, E& out, const std::array<std::string_view, N>& names) {
  auto index = read_variant(r, names);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<E>(*index);
  return {};
}

template <class E, std::size_t N>
void write_enum(Writer& w, E value, const std::array<std::string_view, N>& names) {
  w.string(names[static_cast<std::size_t>(value)]);
}

}  // namespace tvl_models::json
