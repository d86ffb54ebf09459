#pragma once

// A record's field table in the form `Reader::read_members` reads it: plain
// arrays a reader walks without knowing the record's type. Built once per
// record type (settings_indexed_record.h).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "tvl_models/json/reader.h"

namespace tvl_models::json {

// How a reader may store a field's value itself: kinds whose codec is the
// library's own, read exactly as `Codec<T>::read` reads them. Every other
// field goes through its reader in `MemberTable::readers`.
enum class MemberForm : std::uint8_t {
  kOther,
  kText,          // std::string
  kOptionalText,  // std::optional<std::string>
  kBool,          // bool
  kOptionalBool,  // std::optional<bool>
  // Whole numbers of the library's integer codec, and their optionals.
  kU16,
  kU32,
  kU64,
  kI32,
  kI64,
  kOptionalU16,
  kOptionalU32,
  kOptionalU64,
  kOptionalI32,
  kOptionalI64,
};

struct MemberTable {
  using ReadField = Result<void> (*)(Reader&, void* record);

  std::size_t fields = 0;
  // The fields' keys, in table order.
  const std::string_view* names = nullptr;
  // The field a key names, trying `expected` first; `fields` when none.
  std::size_t (*find)(std::string_view key, std::size_t expected) = nullptr;
  const ReadField* readers = nullptr;
  const MemberForm* forms = nullptr;
  // Where each member of a form other than kOther lies in the record, in bytes.
  const std::size_t* offsets = nullptr;

  // Runs of fields that take null as none, one after the other (a stored
  // record writes their none as null): `null_run[i]` (for i up to and
  // including `fields`) counts those from field i on. The members of such
  // fields as the writer stores them, `"key":null,` each, follow one another
  // in `run_text` in table order: field i's starts at `run_at[i]`, and a run
  // of n from field i ends at `run_at[i + n]`.
  const std::uint16_t* null_run = nullptr;
  const char* run_text = nullptr;
  const std::uint32_t* run_at = nullptr;
  // Empties the `count` members from field `first` on (all of one run) and
  // marks them in `seen`.
  void (*reset_nulls)(void* record, bool* seen, std::size_t first, std::size_t count) = nullptr;
};

// The field `written` (the key as the source wrote it) names, once no name
// matched it as written (`index` is then `table.fields`): a key with escapes
// matches no name as written, so it is decoded and looked up again.
// `table.fields` when it names none; a bad escape fails.
inline Result<std::size_t> unescaped_field(Reader& reader, const MemberTable& table, std::string_view written,
                                           std::size_t index) {
  if (index != table.fields) return index;
  auto decoded = reader.decode_key(written);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (decoded->data() == written.data()) return index;
  return table.find(*decoded, table.fields);
}

}  // namespace tvl_models::json
