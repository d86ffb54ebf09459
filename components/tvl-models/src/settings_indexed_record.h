#pragma once

// The object form of records with many keys (the settings record has 123, an
// image host 31) or read many times over (the skills and AI providers of each
// settings read, the files and clipboard entries read from the store), read
// through a hash index of the keys and a table of field readers. The generic
// reader compares each key with every name in turn and then walks the fields
// again to reach the one found; for the settings record that search cost more
// than parsing the text. The rules and errors are those of
// `json::read_record`, whose code this follows; the array form and every
// other value go to `json::read_record` itself.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "member_table.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models::settings_detail {

template <class S>
struct SchemaRecord;

template <class R, class... F>
struct SchemaRecord<json::Schema<R, F...>> {
  using type = R;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// `kSchema` must be a constant of static storage duration (a record's field
// table).
template <const auto& kSchema>
class IndexedRecord {
  using S = std::remove_cvref_t<decltype(kSchema)>;
  using R = typename SchemaRecord<S>::type;
  static constexpr std::size_t kFields = S::kSize;
  using ReadField = json::MemberTable::ReadField;

  // Every name a key may have: the fields' keys, then the second names.
  static constexpr std::size_t kNameCount = [] {
    std::size_t count = kFields;
    std::apply([&](const auto&... field) { ((count += field.alias.empty() ? 0 : 1), ...); },
               kSchema.fields);
    return count;
  }();

  static constexpr std::uint16_t kFree = 0xffff;
  static_assert(kNameCount < kFree);

  // Eight bytes of `text` from `from` (fewer at the end), little-endian.
  static constexpr std::uint64_t word(std::string_view text, std::size_t from) {
    const std::size_t n = text.size() - from < 8 ? text.size() - from : 8;
    if !consteval {
      if constexpr (std::endian::native == std::endian::little) {
        // Most keys are shorter than eight bytes: two overlapping loads
        // instead of a loop over the bytes, which cost as much as the rest
        // of the lookup.
        const char* p = text.data() + from;
        if (n == 8) {
          std::uint64_t w;
          std::memcpy(&w, p, 8);
          return w;
        }
        if (n >= 4) {
          std::uint32_t low;
          std::uint32_t high;
          std::memcpy(&low, p, 4);
          std::memcpy(&high, p + n - 4, 4);
          return low | (std::uint64_t{high} << (8 * (n - 4)));
        }
        std::uint64_t w = 0;
        if (n > 0) w = static_cast<unsigned char>(p[0]);
        if (n > 1) w |= std::uint64_t{static_cast<unsigned char>(p[1])} << 8;
        if (n > 2) w |= std::uint64_t{static_cast<unsigned char>(p[2])} << 16;
        return w;
      }
    }
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(text[from + i])} << (8 * i);
    return w;
  }

  // The first and the last eight bytes of a key (overlapping when shorter
  // than 16): with the length they are the whole of a key of up to 16
  // bytes, and they make its hash.
  struct Words {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const Words&) const = default;
  };

  static constexpr Words words_of(std::string_view key) {
    return Words{word(key, 0), word(key, key.size() > 8 ? key.size() - 8 : 0)};
  }

  // Far cheaper than hashing every byte of every key read; the key itself is
  // compared after, so two keys of one hash are told apart all the same.
  static constexpr std::uint64_t hash_of(const Words& w, std::size_t size) {
    const std::uint64_t h = (w.first * 0x9e3779b97f4a7c15ULL) ^ (w.last * 0xc2b2ae3d27d4eb4fULL) ^ size;
    return h ^ (h >> 29);
  }

  template <std::size_t... I>
  static constexpr std::array<std::string_view, kNameCount> build_names(std::index_sequence<I...>) {
    std::array<std::string_view, kNameCount> names{};
    std::size_t next = kFields;
    auto add = [&](const auto& field, std::size_t index) {
      names[index] = field.key;
      if (!field.alias.empty()) names[next++] = field.alias;
    };
    (add(std::get<I>(kSchema.fields), I), ...);
    return names;
  }

  template <std::size_t... I>
  static constexpr std::array<std::uint16_t, kNameCount> build_fields(std::index_sequence<I...>) {
    std::array<std::uint16_t, kNameCount> fields{};
    std::size_t next = kFields;
    auto add = [&](const auto& field, std::size_t index) {
      fields[index] = static_cast<std::uint16_t>(index);
      if (!field.alias.empty()) fields[next++] = static_cast<std::uint16_t>(index);
    };
    (add(std::get<I>(kSchema.fields), I), ...);
    return fields;
  }

  template <std::size_t... I>
  static constexpr std::array<ReadField, kFields> build_readers(std::index_sequence<I...>) {
    return {+[](json::Reader& r, void* out) {
      return json::detail::read_field(r, *static_cast<R*>(out), std::get<I>(kSchema.fields));
    }...};
  }

  // Whether field I takes null as none through the optional's own codec,
  // so that a null read for it only empties the member, and the writer
  // stores its none as null (a field left out when none is never a null in
  // a stored record, and looking for one would cost every read).
  template <std::size_t I>
  static constexpr bool nullable() {
    using F = std::tuple_element_t<I, decltype(kSchema.fields)>;
    return kIsOptional<typename F::Type> &&
           std::is_same_v<typename F::FieldCodec, json::Codec<typename F::Type>> &&
           !std::get<I>(kSchema.fields).omit_when_none;
  }

  template <std::size_t I>
  static void reset_member(R& out) {
    if constexpr (nullable<I>()) (out.*std::get<I>(kSchema.fields).member).reset();
  }

  // How a reader may store field I itself: only a kind read by the
  // library's own codec, which the reader then reads as that codec does.
  template <std::size_t I>
  static constexpr json::MemberForm form() {
    using F = std::tuple_element_t<I, decltype(kSchema.fields)>;
    using T = typename F::Type;
    if constexpr (!std::is_same_v<typename F::FieldCodec, json::Codec<T>>) {
      return json::MemberForm::kOther;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return json::MemberForm::kText;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      return json::MemberForm::kOptionalText;
    } else if constexpr (std::is_same_v<T, bool>) {
      return json::MemberForm::kBool;
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
      return json::MemberForm::kOptionalBool;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      return json::MemberForm::kU16;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
      return json::MemberForm::kU32;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
      return json::MemberForm::kU64;
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return json::MemberForm::kI32;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return json::MemberForm::kI64;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint16_t>>) {
      return json::MemberForm::kOptionalU16;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
      return json::MemberForm::kOptionalU32;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
      return json::MemberForm::kOptionalU64;
    } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
      return json::MemberForm::kOptionalI32;
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      return json::MemberForm::kOptionalI64;
    } else {
      return json::MemberForm::kOther;
    }
  }

  using Indices = std::make_index_sequence<kFields>;
  static constexpr std::array<bool, kFields + 1> kNullable = [] {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<bool, kFields + 1>{nullable<I>()..., false};
    }(Indices{});
  }();
  // How many fields from each on take null as none, one after the other.
  static constexpr std::array<std::uint16_t, kFields + 1> kNullRun = [] {
    std::array<std::uint16_t, kFields + 1> runs{};
    for (std::size_t i = kFields; i-- > 0;) runs[i] = kNullable[i] ? runs[i + 1] + 1 : 0;
    return runs;
  }();
  static constexpr std::array<void (*)(R&), kFields> kResetNull = [] {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<void (*)(R&), kFields>{&reset_member<I>...};
    }(Indices{});
  }();
  static constexpr std::array<json::MemberForm, kFields> kForms = [] {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<json::MemberForm, kFields>{form<I>()...};
    }(Indices{});
  }();
  static constexpr std::array<std::string_view, kNameCount> kNames = build_names(Indices{});
  // The field each name stands for.
  static constexpr std::array<std::uint16_t, kNameCount> kNameField = build_fields(Indices{});
  static constexpr std::array<ReadField, kFields> kReaders = build_readers(Indices{});

  // The nullable fields' members as the writer stores them when none:
  // `"key":null,` each, in table order (see json::MemberTable).
  static constexpr std::array<std::uint32_t, kFields + 1> kRunAt = [] {
    std::array<std::uint32_t, kFields + 1> at{};
    for (std::size_t i = 0; i < kFields; ++i) {
      at[i + 1] = at[i] + (kNullable[i] ? static_cast<std::uint32_t>(kNames[i].size() + 8) : 0);
    }
    return at;
  }();
  static constexpr std::array<char, kRunAt[kFields] + 1> kRunText = [] {
    std::array<char, kRunAt[kFields] + 1> text{};
    for (std::size_t i = 0; i < kFields; ++i) {
      if (!kNullable[i]) continue;
      std::size_t at = kRunAt[i];
      text[at++] = '"';
      for (const char c : kNames[i]) text[at++] = c;
      for (const char c : std::string_view("\":null,")) text[at++] = c;
    }
    return text;
  }();

  static constexpr std::array<Words, kNameCount> kNameWords = [] {
    std::array<Words, kNameCount> words{};
    for (std::size_t name = 0; name < kNameCount; ++name) words[name] = words_of(kNames[name]);
    return words;
  }();

  // Where a hash falls among 2^bits slots.
  static constexpr std::size_t slot_of(std::uint64_t hash, std::uint64_t seed, unsigned bits) {
    return static_cast<std::size_t>(((hash ^ seed) * 0xff51afd7ed558ccdULL) >> (64 - bits));
  }

  struct Layout {
    unsigned bits;
    std::uint64_t seed;
  };

  // A seed for which no two names share a slot, in a table of at least
  // sixteen slots a name (twice as large again when no seed is found soon):
  // at that size a few seeds suffice, which keeps the search within what
  // compilers evaluate at compile time. A lookup then reads the one slot its
  // key's hash picks and compares once: a probe sequence made the branches of
  // most lookups unpredictable, and their mispredictions cost more than the
  // rest of the lookup.
  static constexpr Layout kLayout = [] {
    std::array<std::uint64_t, kNameCount> hashes{};
    for (std::size_t name = 0; name < kNameCount; ++name) {
      hashes[name] = hash_of(kNameWords[name], kNames[name].size());
    }
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 16 * kNameCount) ++bits;
    for (; bits <= 16; ++bits) {
      std::vector<std::uint32_t> taken(std::size_t{1} << bits, 0);
      for (std::uint32_t attempt = 1; attempt <= 200; ++attempt) {
        const std::uint64_t seed = attempt * 0x9e3779b97f4a7c15ULL;
        bool clash = false;
        for (std::size_t name = 0; name < kNameCount && !clash; ++name) {
          std::uint32_t& slot = taken[slot_of(hashes[name], seed, bits)];
          clash = slot == attempt;
          slot = attempt;
        }
        if (!clash) return Layout{bits, seed};
      }
    }
    throw std::logic_error("no collision-free layout for the field names");
  }();

  static constexpr std::size_t kSlots = std::size_t{1} << kLayout.bits;

  // The name in each slot, or kFree.
  static constexpr std::array<std::uint16_t, kSlots> kIndex = [] {
    std::array<std::uint16_t, kSlots> table{};
    table.fill(kFree);
    for (std::size_t name = 0; name < kNameCount; ++name) {
      const std::uint64_t h = hash_of(kNameWords[name], kNames[name].size());
      table[slot_of(h, kLayout.seed, kLayout.bits)] = static_cast<std::uint16_t>(name);
    }
    return table;
  }();

  static bool is_name(std::size_t name, std::string_view key, const Words& words) {
    if (kNames[name].size() != key.size() || kNameWords[name] != words) return false;
    return key.size() <= 16 || kNames[name] == key;
  }

  // The field `key` names, or kFields. Stored records hold their keys in
  // table order, so the field after the previous one, `expected`, is tried
  // first. Otherwise: a key that is a name sits in that name's slot; whatever
  // else is there, the key is no name.
  static std::size_t find(std::string_view key, std::size_t expected) {
    const Words words = words_of(key);
    if (expected < kFields && is_name(expected, key, words)) return expected;
    const std::uint16_t name =
        kIndex[slot_of(hash_of(words, key.size()), kLayout.seed, kLayout.bits)];
    if (name == kFree || !is_name(name, key, words)) return kFields;
    return kNameField[name];
  }

  static void reset_nulls(void* record, bool* seen, std::size_t first, std::size_t count) {
    R& out = *static_cast<R*>(record);
    for (std::size_t i = first; i < first + count; ++i) {
      kResetNull[i](out);
      seen[i] = true;
    }
  }

  // Where each member lies in the record: taken once from a record made for
  // it, for the fields a reader stores itself.
  static std::array<std::size_t, kFields> member_offsets() {
    const R probe{};
    const auto* const base = reinterpret_cast<const char*>(&probe);
    std::array<std::size_t, kFields> offsets{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((offsets[I] = kForms[I] == json::MemberForm::kOther
                         ? 0
                         : static_cast<std::size_t>(
                               reinterpret_cast<const char*>(&(probe.*std::get<I>(kSchema.fields).member)) - base)),
       ...);
    }(Indices{});
    return offsets;
  }

  static const json::MemberTable& table() {
    static const std::array<std::size_t, kFields> offsets = member_offsets();
    static const json::MemberTable members{kFields,          kNames.data(),   &find,
                                           kReaders.data(),  kForms.data(),   offsets.data(),
                                           kNullRun.data(),  kRunText.data(), kRunAt.data(),
                                           &reset_nulls};
    return members;
  }

 public:
  static json::Result<void> read(json::Reader& r, R& out) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != json::ValueKind::kObject) return json::read_record(r, out, kSchema);
    if (auto entered = r.enter_object({}); !entered) return entered;
    bool seen[kFields + 1] = {};
    std::size_t seen_count = 0;
    if (auto read = r.read_members(table(), &out, seen, seen_count); !read) return read;
    // Stored records mostly hold every key.
    if (seen_count == kFields) return {};
    return json::detail::fill_absent(r, out, kSchema, seen, Indices{});
  }
};

// The record `kSchema` reads from `text` read into `out`, whatever it
// held: every field is either read or given its absent value, so nothing
// of what it held is left.
template <const auto& kSchema>
json::Result<void> read_indexed_text_into(std::string_view text,
                                          typename SchemaRecord<std::remove_cvref_t<decltype(kSchema)>>::type& out) {
  return json::detail::read_text(text, [&](json::Reader& r) { return IndexedRecord<kSchema>::read(r, out); });
}

// The record `kSchema` reads from `text`, read in place, as
// `json::read_text` reads one.
template <const auto& kSchema>
json::Result<typename SchemaRecord<std::remove_cvref_t<decltype(kSchema)>>::type> read_indexed_text(
    std::string_view text) {
  json::Result<typename SchemaRecord<std::remove_cvref_t<decltype(kSchema)>>::type> out(std::in_place);
  auto status = read_indexed_text_into<kSchema>(text, *out);
  if (!status) out = std::unexpected(std::move(status.error()));
  return out;
}

}  // namespace tvl_models::settings_detail
