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

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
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
    if (r.last_string_as_written()) {
      w.string_as_written(*text);
    } else {
      w.string(*text);
    }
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

// The writer calls of a record's values, kept in the order they were made
// to be given to another writer later, each member's calls in the order of
// the members' keys: a document's writer that gets a record's members
// already in that order writes each where it arrives, where members in the
// stored order were each copied out and back once more, in the text and in
// its compact twin, for nearly every record. The texts are kept copied,
// since a reader's text may last only until its next call. A value only a
// tree can hold (`any`) is not kept: `spoilt` then says so.
class Recorded final : public Writer {
 public:
  void clear() {
    events_.clear();
    texts_.clear();
    spoilt_ = false;
    views_ = false;
  }
  // From now until `clear`, texts are kept as the views they are given,
  // for a reader whose texts last until its read ends, where the calls
  // are made: copied, every string of a back-up was copied once more.
  void keep_views() { views_ = true; }
  // How many calls are kept: where the next one goes.
  std::size_t size() const { return events_.size(); }
  bool spoilt() const { return spoilt_; }
  // Makes the calls kept from `from` to `to` (places `size` gave) on `w`;
  // on a writer of a final class, without a virtual call each.
  template <class W>
  void replay(std::size_t from, std::size_t to, W& w) const {
    for (std::size_t i = from; i < to; ++i) {
      const Event& e = events_[i];
      switch (e.kind) {
        case Kind::kBeginObject: w.begin_object(); break;
        case Kind::kKey: w.key(text_of(e)); break;
        case Kind::kEndObject: w.end_object(); break;
        case Kind::kBeginArray: w.begin_array(); break;
        case Kind::kEndArray: w.end_array(); break;
        case Kind::kNull: w.null(); break;
        case Kind::kBool: w.boolean(e.bits != 0); break;
        case Kind::kInteger: w.integer(static_cast<std::int64_t>(e.bits)); break;
        case Kind::kUnsigned: w.unsigned_integer(e.bits); break;
        case Kind::kDouble: w.number(std::bit_cast<double>(e.bits)); break;
        case Kind::kFloat: w.number(std::bit_cast<float>(static_cast<std::uint32_t>(e.bits))); break;
        case Kind::kString: w.string(text_of(e)); break;
        case Kind::kStringAsWritten: w.string_as_written(text_of(e)); break;
      }
    }
  }
  // Gives back a large record's room once it is written: the thread keeps
  // what the common small ones take.
  void trim() {
    if (texts_.capacity() > kTextsKept) std::string().swap(texts_);
    if (events_.capacity() > kEventsKept) std::vector<Event>().swap(events_);
  }

  void begin_object() override { add(Kind::kBeginObject); }
  void key(std::string_view name) override { add_text(Kind::kKey, name); }
  void end_object() override { add(Kind::kEndObject); }
  void begin_array() override { add(Kind::kBeginArray); }
  void end_array() override { add(Kind::kEndArray); }
  void null() override { add(Kind::kNull); }
  void boolean(bool value) override { add(Kind::kBool, value ? 1 : 0); }
  void integer(std::int64_t value) override { add(Kind::kInteger, static_cast<std::uint64_t>(value)); }
  void unsigned_integer(std::uint64_t value) override { add(Kind::kUnsigned, value); }
  void number(double value) override { add(Kind::kDouble, std::bit_cast<std::uint64_t>(value)); }
  void number(float value) override { add(Kind::kFloat, std::bit_cast<std::uint32_t>(value)); }
  void string(std::string_view value) override { add_text(Kind::kString, value); }
  void string_as_written(std::string_view value) override { add_text(Kind::kStringAsWritten, value); }
  void any(const nlohmann::json&) override { spoilt_ = true; }

 private:
  enum class Kind : std::uint8_t {
    kBeginObject, kKey, kEndObject, kBeginArray, kEndArray, kNull, kBool, kInteger, kUnsigned, kDouble, kFloat,
    kString, kStringAsWritten,
  };
  struct Event {
    Kind kind;
    std::uint64_t bits = 0;
    std::size_t at = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kTextsKept = std::size_t{1} << 20;
  static constexpr std::size_t kEventsKept = std::size_t{1} << 12;

  void add(Kind kind, std::uint64_t bits = 0) { events_.push_back({kind, bits, 0, 0}); }
  // Where a text kept as a view is said to lie in `texts_`.
  static constexpr std::size_t kViewed = static_cast<std::size_t>(-1);

  void add_text(Kind kind, std::string_view text) {
    if (views_) {
      events_.push_back({kind, reinterpret_cast<std::uintptr_t>(text.data()), kViewed, text.size()});
      return;
    }
    events_.push_back({kind, 0, texts_.size(), text.size()});
    texts_.append(text);
  }
  std::string_view text_of(const Event& e) const {
    if (e.at == kViewed) return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(e.bits)), e.size};
    return std::string_view(texts_).substr(e.at, e.size);
  }

  std::vector<Event> events_;
  std::string texts_;
  bool spoilt_ = false;
  bool views_ = false;
};

// The keys of the fields of `kSchema` in its order, which of them the
// writer leaves out when none, and the places of the fields in the byte
// order of their keys.
template <const auto& kSchema>
inline constexpr auto kKeysOf = [] {
  std::array<std::string_view, std::remove_cvref_t<decltype(kSchema)>::kSize> keys{};
  std::size_t i = 0;
  std::apply([&](const auto&... field) { ((keys[i++] = field.key), ...); }, kSchema.fields);
  return keys;
}();

// Whether each key of `kSchema` is written as it is, between quotes, with
// nothing to escape: what `IndentedTextWriter::ordered_key` takes.
template <const auto& kSchema>
inline constexpr bool kKeysPlain = [] {
  for (const std::string_view key : kKeysOf<kSchema>) {
    for (const char c : key) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
  }
  return true;
}();

template <const auto& kSchema>
inline constexpr auto kOmittedOf = [] {
  std::array<bool, std::remove_cvref_t<decltype(kSchema)>::kSize> omitted{};
  std::size_t i = 0;
  std::apply([&](const auto&... field) { ((omitted[i++] = field.omit_when_none), ...); }, kSchema.fields);
  return omitted;
}();

template <const auto& kSchema>
inline constexpr auto kKeyOrder = [] {
  constexpr auto& keys = kKeysOf<kSchema>;
  std::array<std::size_t, keys.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}();

// `copy_record` of `kSchema`, its members' calls kept in `kept` as they are
// read and made on `w` only once the whole record has read as its writer
// writes it, in the byte order of their keys; nothing is made on `w`
// where it does not. On the document's writer, its members go by
// `ordered_key`: `order` is strict, and the keys plain.
template <const auto& kSchema, class W, class R, class... F>
bool copy_record_in_key_order(Reader& r, W& w, const Schema<R, F...>&, Recorded& kept) {
  static_assert((std::is_same_v<typename F::FieldCodec, Codec<typename F::Type>> && ...),
                "a field with a codec of its own is read and written only by it");
  constexpr auto& keys = kKeysOf<kSchema>;
  constexpr auto& order = kKeyOrder<kSchema>;
  static_assert(std::adjacent_find(order.begin(), order.end(),
                                   [](std::size_t a, std::size_t b) { return keys[a] == keys[b]; }) == order.end(),
                "each field has a key of its own");
  using CopyField = bool (*)(Reader&, Writer&);
  static constexpr std::array<CopyField, sizeof...(F)> kCopies = {&Copy<typename F::Type>::copy...};
  constexpr auto& kOmittedWhenNone = kOmittedOf<kSchema>;
  auto kind = r.peek();
  if (!kind || *kind != ValueKind::kObject) return false;
  if (!r.enter_object("a record")) return false;
  kept.clear();
  // The calls are made on `w` within this read.
  if (r.texts_last_the_read()) kept.keep_views();
  std::array<std::pair<std::size_t, std::size_t>, sizeof...(F)> calls{};
  std::bitset<sizeof...(F)> seen;
  while (true) {
    auto key = r.next_key_as_written();
    if (!key) return false;
    if (!*key) break;
    std::size_t place = 0;
    while (place < keys.size() && keys[place] != **key) ++place;
    if (place == keys.size() || seen[place]) return false;
    seen[place] = true;
    if (kOmittedWhenNone[place]) {
      // Written as null, it reads as none, which the writer leaves out.
      auto kind_here = r.peek();
      if (!kind_here || *kind_here == ValueKind::kNull) return false;
    }
    const std::size_t from = kept.size();
    if (!kCopies[place](r, kept)) return false;
    calls[place] = {from, kept.size()};
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!seen[i] && !kOmittedWhenNone[i]) return false;
  }
  if (kept.spoilt()) return false;
  constexpr bool kNamedInOrder = std::is_same_v<W, IndentedTextWriter>;
  if constexpr (kNamedInOrder) {
    static_assert(kKeysPlain<kSchema>, "a key the writer would escape goes by `key`");
    w.begin_ordered_object();
  } else {
    w.begin_object();
  }
  for (const std::size_t place : order) {
    if (!seen[place]) continue;
    if constexpr (kNamedInOrder) {
      w.ordered_key(keys[place]);
    } else {
      w.key(keys[place]);
    }
    kept.replay(calls[place].first, calls[place].second, w);
  }
  w.end_object();
  return true;
}

// The calls of one record kept by the thread writing it.
inline Recorded& recorded_on_this_thread() {
  thread_local Recorded kept;
  return kept;
}

// Writes the record of `kSchema` stored as `text` to `w` as its writer
// writes the record it reads as; false, with nothing written, where the
// writer would not write it the same.
template <const auto& kSchema>
bool write_stored(IndentedTextWriter& w, std::string_view text) {
  const auto mark = w.mark();
  Recorded& kept = recorded_on_this_thread();
  bool copied = false;
  auto read = detail::read_text(text, [&](Reader& r) -> Result<void> {
    copied = copy_record_in_key_order<kSchema>(r, w, kSchema, kept);
    if (!copied) return std::unexpected(r.error(JsonError::Kind::kInvalidType, "not as its writer writes it"));
    return {};
  });
  kept.trim();
  if (read && copied) return true;
  w.rewind(mark);
  return false;
}

}  // namespace tvl_models::json::stored
