#pragma once

// The clipboard history's order table: for each stored entry, under the
// same suffix as its record, what the index's newest-first list needs of it
// (its id, group, favourite flag and time) in a few bytes, so that the list
// can be read at start-up without reading the texts. The store keeps it
// with every write of the records; the records stay as they are, for any
// build to read.

#include <optional>
#include <string>
#include <string_view>

#include "store.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_models/time_stamp.h"

namespace tvl_db::clipboard_order {

inline constexpr std::string_view kPrefix = "clipboard_order:";
inline constexpr std::string_view kStampKey = "clipboard_order_stamp";

struct Entry {
  std::string id;
  tvl_models::ClipboardGroup group = tvl_models::ClipboardGroup::kText;
  bool favorite = false;
  tvl_models::TimePoint create_time;
};

// The entry of a readable record.
std::string encode(const tvl_models::ClipboardItem& item);
// The entry the table keeps for the record `item.serialize()` makes, known
// without reading that record back; none when the record would not read,
// and so has none.
std::optional<std::string> entry_of(const tvl_models::ClipboardItem& item);
// Writes `item` under `key` as the record `text`, which is
// `item.serialize()`, with its entry.
Store::Result<void> put(Store::Batch& batch, std::string_view key, std::string_view text,
                        const tvl_models::ClipboardItem& item);
// The entry `encode` wrote; none when the bytes are not one.
std::optional<Entry> decode(std::string_view bytes);
// The table as the store keeps it: a record that does not read as an entry
// has no entry, as the index skips it.
Store::Derived table();

}  // namespace tvl_db::clipboard_order
