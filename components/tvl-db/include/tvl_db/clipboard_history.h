#pragma once

// The clipboard history (clipboard.cpp), one of the concerns the `Database`
// handle is made of (tvl_db/database.h): the handle derives from it, so these
// operations are called on the handle. Every operation may be called from any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/clipboard_config.h"
#include "tvl_models/clipboard_item.h"

namespace tvl_db {

using tvl_models::ClipboardConfig;
using tvl_models::ClipboardGroup;
using tvl_models::ClipboardItem;

// One record per copied item under "clipboard:" + its id, one entry per
// content under "clipboard_hash:" + its hash naming an item with that
// content, and the history's settings. Every operation fails with
// Plain carrying the store's or the JSON layer's own text. Writes
// are serialised with each other (not with readers), applied as one atomic
// batch each, keep the search index current whether or not it is ready,
// and are durable when they return (the flush subscribers have run). Pages,
// counts and searches read through the index once it is ready, and scan
// the whole history until then; a record that does not read is skipped.
class ClipboardHistory {
 public:
  // Newest first, of `group` (all when none), favourites only when asked;
  // `offset` items skipped, then at most `limit` (0: all the rest).
  DbResult<std::vector<ClipboardItem>> get_clipboard_history(std::size_t limit, std::size_t offset,
                                                             std::optional<ClipboardGroup> group,
                                                             bool favorites_only) const;
  // The items matching `query`, newest first, paged like the history. With
  // the index ready an item matches when each word of the query is part of
  // one of its words (text items: search text and note; image and file
  // items: note); a query without words finds nothing, and at most the 500
  // newest matches (or `offset` + `limit` when more) are paged. Until then
  // an item matches when its lower-cased search text (text items) or note
  // (other items) holds the lower-cased query.
  DbResult<std::vector<ClipboardItem>> search_clipboard_history(std::string_view query,
                                                                std::size_t limit,
                                                                std::size_t offset) const;
  // How many items pass the filters and, when `query` is not empty, match it
  // as in the search; every match counts, however many there are.
  DbResult<std::size_t> get_clipboard_count(std::optional<ClipboardGroup> group,
                                            bool favorites_only,
                                            const std::optional<std::string>& query) const;
  DbResult<std::optional<ClipboardItem>> get_clipboard_item(std::string_view id) const;
  // Stores `item` under its id with `hash` set to the hash of its value,
  // replacing an item of that id, and makes it the item the duplicate lookup
  // finds for its content. Fails without writing when the id is not UTF-8.
  DbResult<void> insert_clipboard_item(const ClipboardItem& item);
  // Changes the fields given; `update_time` makes the item the newest. An
  // unknown id writes nothing and succeeds.
  DbResult<void> update_clipboard_item(std::string_view id, std::optional<bool> favorite,
                                       const std::optional<std::string>& note, bool update_time,
                                       const std::optional<std::string>& value,
                                       const std::optional<std::string>& search);
  // Removes the item; an unknown id succeeds. Another item with the same
  // content stays findable by the duplicate lookup.
  DbResult<void> delete_clipboard_item(std::string_view id);
  // Removes every item and hash entry (not the settings); the number of
  // items removed.
  DbResult<std::uint32_t> clear_clipboard_history();
  // An item whose value is exactly `value`; none when there is none.
  DbResult<std::optional<ClipboardItem>> find_duplicate_clipboard(std::string_view value) const;
  // Keeps the newest `max_count` items and drops those older than
  // `max_days` days (0: no such limit); favourites always stay. The number
  // of items removed.
  DbResult<std::uint32_t> cleanup_clipboard_history(std::uint32_t max_count,
                                                    std::uint32_t max_days);
  // Rebuilds every hash entry and corrects every stored hash, once per
  // store (until the scheme marker changes); the number of records
  // rewritten, 0 when the marker was current.
  DbResult<std::uint32_t> migrate_clipboard_hashes();
  // Builds the search index from the store and makes it ready; the number
  // of items indexed. Writes wait while it runs.
  DbResult<std::uint32_t> rebuild_clipboard_index();
  // The stored settings, or the defaults while none are stored; a stored
  // value that does not read is an error.
  DbResult<ClipboardConfig> get_clipboard_config() const;
  DbResult<void> set_clipboard_config(const ClipboardConfig& config);

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  ClipboardHistory() = default;
  ~ClipboardHistory() = default;
  ClipboardHistory(const ClipboardHistory&) = delete;
  ClipboardHistory& operator=(const ClipboardHistory&) = delete;
};

}  // namespace tvl_db
