#pragma once

// The trigger table: the trigger list as the last build made it, without
// the files' contents, kept in the store beside the records so that a
// program starting on a large library can match abbreviations at once
// while the list is built again from the records. The store removes its
// stamp in the transaction of every write that can change the list (any
// key but the clipboard's, the sync log's, the chats' and the file
// versions'), so a table is trusted only while no such write came after
// it, an older build's included; the records stay as they are, for any
// build to read. An entry that outlived its file cannot expand a wrong
// text: an expansion reads the file's content from the store, which
// refuses a file deleted or given another abbreviation.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"
#include "tvl_db/library.h"

namespace tvl_db {
namespace detail {
struct DatabaseState;
}

namespace trigger_table {

inline constexpr std::string_view kPrefix = "trigger_table:";
inline constexpr std::string_view kStampKey = "trigger_table_stamp";

// Whether a write of `key` can change the trigger list.
bool affects(std::string_view key);
Store::Watched watched();

// The table's values for `entries`, the list of the account `user_id`: a
// header, then runs of entries in list order.
std::vector<std::string> encode(std::string_view user_id, std::span<const TriggerEntry> entries);
// The entries `encode` wrote for `user_id`, contents empty; none when a
// value is not one or the list is another account's.
std::optional<std::vector<TriggerEntry>> decode(std::string_view user_id, std::span<const std::string_view> values);
// Whether the two lists match every abbreviation the same way: equal but
// for the files' contents.
bool same_for_matching(std::span<const TriggerEntry> a, std::span<const TriggerEntry> b);

// Where the store's writes stood as a rebuild began, when every write
// counted by then had been noted for the library cache, and the account it
// builds for: the list that rebuild makes is then the records' as of the
// mark, if it is that account's.
struct Mark {
  Store::WatchMark writes;
  std::string user_id;
};
std::optional<Mark> mark_for_rebuild(detail::DatabaseState& state);
// The table as stored: whether its stamp says it is current, and its list
// when it is and reads whole.
struct Loaded {
  bool current = false;
  TriggerList list;
};
DbResult<Loaded> load(detail::DatabaseState& state);
// Writes the installed list as the table when it is the records' and the
// table is not already current (or even then, for one found wrong): true
// when written.
DbResult<bool> keep(detail::DatabaseState& state, bool even_if_current = false);

}  // namespace trigger_table
}  // namespace tvl_db
