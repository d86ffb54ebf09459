#pragma once

// The trigger table: the trigger list as the last build made it, without
// the files' contents, kept in the store beside the records so that a
// program starting on a large library can match abbreviations at once
// while the list is built again from the records. The store notes the key
// of every library record (a group, a snippet, a file, a shared copy)
// written after the table in the write's own transaction, so a start reads
// those records again over the table, whenever the last run was killed; a
// table is trusted only while every write after it was noted (an older
// build's writes of any key leave its stamp behind, and so do more writes
// than are noted); the
// settings the list is resolved against and the account it is made for are
// written in the table itself and compared with the current ones at start,
// so that the settings, written during every run, leave it alone. The
// records stay as they are, for any build to read. An entry that outlived
// its file cannot expand a wrong text: an expansion reads the file's
// content from the store, which refuses a file deleted or given another
// abbreviation. The handle writes the table at close, and whenever the
// program asks (`Library::keep_trigger_table`, a moment after its
// rebuilds), so that a run that never closes leaves it too; a write
// compares the table value by value with the stored one and writes only
// what differs, in one transaction with the stamp.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_utils/text.h"
#include "store.h"
#include "tvl_db/library.h"

namespace tvl_db {
class Database;
namespace detail {
struct DatabaseState;
}

namespace trigger_table {

inline constexpr std::string_view kPrefix = "trigger_table:";
inline constexpr std::string_view kStampKey = "trigger_table_stamp";
// Where the keys of the library written since the table are noted, and how
// many at most: past them a start builds the list whole.
inline constexpr std::string_view kTouchedPrefix = "trigger_table_touched:";
inline constexpr std::size_t kTouchedLimit = 512;

// Whether a write of `key` can change the trigger list (beside the
// settings, which the table names itself).
bool affects(std::string_view key);
Store::Watched watched();
// Whether a rebuild makes an entry of `file` (given that its snippet lists
// it and the snippet is not deleted).
bool yields_entry(const File& file);
// The same of a file of `valid`, `abbr` and `voice_alias`, however read.
template <class Aliases>
bool yields_entry(std::int32_t valid, std::string_view abbr, const Aliases& voice_alias) {
  // A file with neither an abbreviation nor a spoken alias cannot be
  // triggered; one with only an alias still serves voice expansion.
  if (valid == 0) return false;
  if (!orvane_utils::text::is_blank(abbr)) return true;
  return std::ranges::any_of(voice_alias, [](std::string_view alias) { return !orvane_utils::text::is_blank(alias); });
}

// What a list is made of besides the records: the account whose tree it
// walks and the settings' trigger options its entries are resolved with.
struct Basis {
  std::string user_id;
  std::vector<std::string> trigger_keys;
  bool enable_need_trigger_key = false;
  bool operator==(const Basis&) const = default;
};
// The basis a rebuild would use now: the current account, and the settings
// or, when they cannot be read, the defaults, as a rebuild takes them.
Basis current_basis(Database& db);

// How many values the table of `entries` takes: a header, then runs of
// entries in list order.
std::size_t value_count(std::span<const TriggerEntry> entries);
// Value `i` of the table of `entries`, a list made on `basis`. Each is made
// on its own, so that a write of the table compares them with the stored
// ones one at a time.
std::string encode_value(const Basis& basis, std::span<const TriggerEntry> entries, std::size_t i);
// The basis the header of `values` names; none when it is not one.
std::optional<Basis> decode_basis(std::span<const std::string_view> values);
// The entries `encode_value` wrote on `basis`, the entries of a group sharing its
// context as the rebuild's do; none when a value is not one or the list was
// made on another basis.
std::optional<std::vector<TriggerEntry>> decode(const Basis& basis, std::span<const std::string_view> values);
// The same list, checked alike, of entries that borrow their texts where
// they lie in `values`, which `keeper` keeps as they are while it lives;
// their contexts are checked but each made only when an entry's options
// are first read (`tvl_models::DeferredTriggerContexts`). The list holds
// the keeper and the contexts for its entries, which are lent theirs: a
// copy of an entry holds them itself, and outlives the list. None where
// `decode` reads none.
TriggerList decode_borrowed(const Basis& basis, std::span<const std::string_view> values,
                            const std::shared_ptr<const void>& keeper);
// Whether the two lists match every abbreviation the same way.
bool same_for_matching(std::span<const TriggerEntry> a, std::span<const TriggerEntry> b);

// Where the store's writes stood as a rebuild began, when every write
// counted by then had been noted for the library cache, and the basis it
// builds on (the rebuild fills in the settings it read): the list that
// rebuild makes is then the records' as of the mark, on that basis.
struct Mark {
  Store::WatchMark writes;
  Basis basis;
};
std::optional<Mark> mark_for_rebuild(detail::DatabaseState& state);
// The table as stored: whether its stamp says it is current (with the
// records written since it was kept read again), whether it was made on
// another basis than the current one (another account, trigger options
// since changed), its list when it is current, on the current basis and
// reads whole, and how many records were written since it was kept.
// `read_whole`, when given, has the list as soon as it is read, before the
// table's pages are given back, unless records written since are read
// into it.
// With `borrow`, a list read whole (no record written since) borrows its
// entries' texts where the table lies in the store's map, holding a read
// of the store: `own` then makes the same list of entries that hold their
// texts themselves and gives the table's pages back, after which the
// borrowed list should go soon (every write meanwhile grows the file, and
// growing the map waits for it).
struct Loaded {
  bool current = false;
  bool other_basis = false;
  TriggerList list;
  std::size_t touched = 0;
  std::function<TriggerList()> own;
};
DbResult<Loaded> load(Database& db, const std::function<void(const TriggerList&)>& read_whole = {},
                      bool borrow = false);
// Where a reading of the table stands when `DatabaseState::table_load_fault`
// is called: its list read (a borrowed one holding the store's read), and
// that list handed to `read_whole`.
enum class LoadStep { ListRead, ListMatchedBy };
// Writes the installed list as the table when it is the records' and the
// table is not already current on its basis (or even then, for one found
// wrong): true when written.
DbResult<bool> keep(detail::DatabaseState& state, bool even_if_current = false);

}  // namespace trigger_table
}  // namespace tvl_db
