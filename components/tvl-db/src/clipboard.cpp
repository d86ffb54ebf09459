// The clipboard history: one record per copied item, one hash entry per
// content naming an item that holds it (how an earlier copy of a content is
// found), the marker of the hash scheme the entries were built with, and the
// history's settings.
//
// Several items may hold the same content while the entry names only one of
// them. Whenever the named item goes away or takes another content, the
// entry passes to the newest other item with that content, or goes when
// there is none; an entry naming some other item is left alone. So the
// duplicate lookup finds a content as long as any item holds it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clipboard_order.h"
#include "database_state.h"
#include "database_steps.h"
#include "orvane_utils/log.h"
#include "pending_writes.h"
#include "plain_cause.h"
#include "store.h"
#include "tvl_db/database.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

using tvl_models::kClipboardHashKeyPrefix;
using tvl_models::kClipboardKeyPrefix;
namespace clipboard = tvl_models::clipboard;

constexpr std::string_view kClipboardTarget = "tvl_db::clipboard";
// How many ids a search without a limit asks of the index at most.
constexpr std::size_t kSearchCap = 500;

std::string item_key(std::string_view id) {
  std::string key(kClipboardKeyPrefix);
  key += id;
  return key;
}

std::string hash_key(std::string_view hash) {
  std::string key(kClipboardHashKeyPrefix);
  key += hash;
  return key;
}

DbError json_error(const tvl_models::json::JsonError& error) {
  return DbError::plain(error.text());
}

std::optional<std::string> group_name(std::optional<ClipboardGroup> group) {
  if (!group) return std::nullopt;
  return std::string(tvl_models::to_string(*group));
}

bool passes(const ClipboardItem& item, std::optional<ClipboardGroup> group, bool favorites_only) {
  return (!group || item.group == *group) && (!favorites_only || item.favorite);
}

// What the index holds of an item's own text: the search text of a text
// item; nothing of an image or a file list (their value is a path).
std::string_view indexed_text(const ClipboardItem& item) {
  return item.group == ClipboardGroup::kText ? std::string_view(item.search) : std::string_view();
}

// The match of a search while the index is not ready: the lower-cased query
// as one piece of the search text (text items) or the note (the others).
bool scan_matches(const ClipboardItem& item, std::string_view lower_query) {
  if (item.group == ClipboardGroup::kText) {
    return text::to_lower(item.search).find(lower_query) != std::string::npos;
  }
  return item.note && text::to_lower(*item.note).find(lower_query) != std::string::npos;
}

// Items of one time keep the order they came in. Their places are sorted,
// not the items: an item is a dozen strings, and a sort of the items moved
// each many times (a fifth of collecting a back-up's history).
void order_newest_first(std::vector<ClipboardItem>& items) {
  std::vector<std::pair<tvl_models::TimePoint, std::size_t>> places;
  places.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) places.emplace_back(items[i].create_time, i);
  std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<ClipboardItem> ordered;
  ordered.reserve(items.size());
  for (const auto& place : places) ordered.push_back(std::move(items[place.second]));
  items = std::move(ordered);
}

std::vector<ClipboardItem> page(std::vector<ClipboardItem> items, std::size_t limit,
                                std::size_t offset) {
  if (offset != 0 && offset >= items.size()) return {};
  items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(offset));
  if (limit != 0 && limit < items.size()) items.resize(limit);
  return items;
}

// Items older than the result are expired; none when `days` reaches back
// beyond the earliest time there is, so that nothing is.
std::optional<tvl_models::TimePoint> expiry_cutoff(tvl_models::TimePoint now, std::uint32_t days) {
  using namespace std::chrono;
  using Seconds = duration<std::int64_t>;
  const auto now_seconds = floor<Seconds>(now.time_since_epoch());
  const auto earliest = ceil<Seconds>(tvl_models::TimePoint::min().time_since_epoch());
  const Seconds age{static_cast<std::int64_t>(days) * 86400};
  if (now_seconds - earliest <= age) return std::nullopt;
  return tvl_models::TimePoint(now_seconds - age) + (now.time_since_epoch() - now_seconds);
}

// Puts an item written to the store into the index; a failure only costs
// search hits, so it is logged.
void index_item(ClipboardIndex& index, const ClipboardItem& item) {
  if (auto indexed = index.upsert(item.id, indexed_text(item), item.note,
                                  tvl_models::to_string(item.group), item.favorite,
                                  item.create_time);
      !indexed) {
    orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to update index: {}",
                             indexed.error().text());
  }
}

// The key suffix of a record key as an id.
std::string_view id_of_key(std::string_view key) {
  return key.substr(kClipboardKeyPrefix.size());
}

// The newest readable item other than `gone` whose value is `gone`'s value,
// by a scan of every record. Each record stores the hash of its value, so a
// record whose text lacks that hash is passed over without being read.
DbResult<std::optional<std::string>> successor_by_scan(Store& store, const ClipboardItem& gone) {
  const std::string hash = clipboard::compute_hash(gone.value);
  std::optional<ClipboardItem> best;
  auto done = store.scan(kClipboardKeyPrefix, [&](std::string_view key, std::string_view value) {
    const std::string_view id = id_of_key(key);
    if (id == gone.id || value.find(hash) == std::string_view::npos) return true;
    auto item = ClipboardItem::from_json(to_valid_utf8(std::string(value)));
    if (!item || item->id != id || item->value != gone.value) return true;
    if (!best || item->create_time > best->create_time) best = std::move(*item);
    return true;
  });
  if (!done) return std::unexpected(DbError::plain(std::move(done.error())));
  if (!best) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(best->id)};
}

}  // namespace

// --- reading -------------------------------------------------------------------

DbResult<std::optional<ClipboardItem>> ClipboardHistory::get_clipboard_item(
    std::string_view id) const {
  auto text = whole(this).get(item_key(id));
  if (!text) return std::unexpected(plain_cause(text.error()));
  if (!*text) return std::optional<ClipboardItem>{};
  auto item = ClipboardItem::from_json(**text);
  if (!item) return std::unexpected(json_error(item.error()));
  return std::optional<ClipboardItem>{std::move(*item)};
}

namespace {

// Every item that reads and that `keep` (when given) keeps: only those are
// held, since a search or a count while the index is not ready (during a
// restore) would otherwise hold the whole history decoded.
DbResult<std::vector<ClipboardItem>> scan_clipboard_items(
    const Database& db, const std::function<bool(const ClipboardItem&)>& keep = {}) {
  std::vector<ClipboardItem> items;
  auto done = detail_state(db).store->scan(
      kClipboardKeyPrefix, [&](std::string_view, std::string_view value) {
        auto item = ClipboardItem::from_json(to_valid_utf8(std::string(value)));
        if (item && (!keep || keep(*item))) items.push_back(std::move(*item));
        return true;
      });
  if (!done) return std::unexpected(DbError::plain(std::move(done.error())));
  return items;
}

// The items of `ids` in that order; ids whose record is missing or does not
// read are left out.
std::vector<ClipboardItem> items_of(const Database& db, const std::vector<std::string>& ids) {
  std::vector<ClipboardItem> items;
  items.reserve(ids.size());
  for (const auto& id : ids) {
    auto item = db.get_clipboard_item(id);
    if (item && *item) items.push_back(std::move(**item));
  }
  return items;
}

}  // namespace

DbResult<std::vector<ClipboardItem>> ClipboardHistory::get_clipboard_history(
    std::size_t limit, std::size_t offset, std::optional<ClipboardGroup> group,
    bool favorites_only) const {
  std::vector<std::string> ids;
  if (db_state(this).clipboard_index.read_while_ready([&](const ClipboardIndex& index) {
        ids = index.get_sorted_ids(limit, offset, group_name(group), favorites_only);
      })) {
    return items_of(whole(this), ids);
  }
  orvane_utils::log::debug(kClipboardTarget,
                           "[Clipboard] Index not ready, falling back to full scan");
  auto all = scan_clipboard_items(
      whole(this), [&](const ClipboardItem& item) { return passes(item, group, favorites_only); });
  if (!all) return std::unexpected(std::move(all.error()));
  order_newest_first(*all);
  return page(std::move(*all), limit, offset);
}

DbResult<std::vector<ClipboardItem>> ClipboardHistory::search_clipboard_history(
    std::string_view query, std::size_t limit, std::size_t offset) const {
  // The index hands out the newest matches first, so the page needs no
  // more of them than it shows; a page without a limit gets the usual cap.
  const std::size_t cap =
      limit == 0 ? std::max(offset, kSearchCap)
                 : (offset > std::numeric_limits<std::size_t>::max() - limit ? offset : offset + limit);
  std::optional<DbResult<std::vector<std::string>>> ids;
  if (db_state(this).clipboard_index.read_while_ready(
          [&](const ClipboardIndex& index) { ids = index.search(query, cap); })) {
    if (!*ids) return std::unexpected(std::move(ids->error()));
    auto items = items_of(whole(this), **ids);
    order_newest_first(items);
    return page(std::move(items), limit, offset);
  }
  orvane_utils::log::debug(kClipboardTarget,
                           "[Clipboard] Index not ready for search, falling back to full scan");
  const std::string lower_query = text::to_lower(query);
  auto all = scan_clipboard_items(
      whole(this), [&](const ClipboardItem& item) { return scan_matches(item, lower_query); });
  if (!all) return std::unexpected(std::move(all.error()));
  order_newest_first(*all);
  return page(std::move(*all), limit, offset);
}

DbResult<std::size_t> ClipboardHistory::get_clipboard_count(
    std::optional<ClipboardGroup> group, bool favorites_only,
    const std::optional<std::string>& query) const {
  const bool has_query = query && !query->empty();
  std::optional<DbResult<std::size_t>> counted;
  if (db_state(this).clipboard_index.read_while_ready([&](const ClipboardIndex& index) {
        if (has_query) {
          counted = index.count_matches(*query, group_name(group), favorites_only);
        } else {
          counted = index.get_count(group_name(group), favorites_only);
        }
      })) {
    return std::move(*counted);
  }
  const std::string lower_query = has_query ? text::to_lower(*query) : std::string();
  std::size_t count = 0;
  auto all = scan_clipboard_items(whole(this), [&](const ClipboardItem& item) {
    if (passes(item, group, favorites_only) && (!has_query || scan_matches(item, lower_query))) ++count;
    return false;
  });
  if (!all) return std::unexpected(std::move(all.error()));
  return count;
}

DbResult<std::optional<ClipboardItem>> ClipboardHistory::find_duplicate_clipboard(
    std::string_view value) const {
  auto entry = whole(this).get(hash_key(clipboard::compute_hash(value)));
  if (!entry) return std::unexpected(plain_cause(entry.error()));
  if (!*entry) return std::optional<ClipboardItem>{};
  auto item = get_clipboard_item(**entry);
  if (!item) return std::unexpected(std::move(item.error()));
  // The entry may outlive its item, or name one whose content changed.
  if (*item && (*item)->value == value) return item;
  return std::optional<ClipboardItem>{};
}

// --- writing -------------------------------------------------------------------

namespace {

// Stages what becomes of the hash entry `gone` holds once `gone` is removed
// or takes another content: passed to `successor()` when it names `gone`,
// left alone when it names another item.
template <class FindSuccessor>
DbResult<void> stage_hash_release(const Database& db, std::vector<KeyWrite>& writes,
                                  const ClipboardItem& gone, FindSuccessor successor) {
  if (gone.hash.empty()) return {};
  const std::string key = hash_key(gone.hash);
  auto entry = db.get(key);
  if (!entry) return std::unexpected(plain_cause(entry.error()));
  if (!*entry || **entry != gone.id) return {};
  // An entry made under an older hash scheme has no successor here.
  std::optional<std::string> next;
  if (gone.hash == clipboard::compute_hash(gone.value)) {
    auto found = successor();
    if (!found) return std::unexpected(std::move(found.error()));
    next = std::move(*found);
  }
  writes.push_back({key, std::move(next)});
  return {};
}

DbResult<void> write_clipboard_item_locked(Database& db, const ClipboardItem& item,
                                           const std::optional<ClipboardItem>& previous) {
  std::vector<KeyWrite> writes;
  writes.push_back({item_key(item.id), item.serialize()});
  writes.push_back({hash_key(item.hash), item.id});
  if (previous && previous->hash != item.hash) {
    auto released = stage_hash_release(db, writes, *previous, [&] {
      return successor_by_scan(*detail_state(db).store, *previous);
    });
    if (!released) return released;
  }
  const std::optional<std::string> entries[] = {clipboard_order::entry_of(item)};
  if (auto done = apply_with_entries(db, writes, entries); !done) return std::unexpected(plain_cause(done.error()));
  index_item(detail_state(db).clipboard_index, item);
  return {};
}

DbResult<void> flushed(Database& db) {
  if (auto done = db.flush(); !done) return std::unexpected(plain_cause(done.error()));
  return {};
}

}  // namespace

DbResult<void> ClipboardHistory::insert_clipboard_item(const ClipboardItem& item) {
  // A key that is not UTF-8 would read back under another id, and no delete
  // by that id could reach it.
  if (to_valid_utf8(item.id) != item.id) {
    return std::unexpected(DbError::plain("clipboard item id is not valid UTF-8"));
  }
  ClipboardItem stored = item;
  stored.hash = clipboard::compute_hash(stored.value);
  {
    std::lock_guard lock(db_state(this).clipboard_mutex);
    auto text = whole(this).get(item_key(stored.id));
    if (!text) return std::unexpected(plain_cause(text.error()));
    // A record there that does not read is simply replaced.
    std::optional<ClipboardItem> previous;
    if (*text) {
      if (auto old = ClipboardItem::from_json(**text)) previous = std::move(*old);
    }
    if (auto done = write_clipboard_item_locked(whole(this), stored, previous); !done) return done;
  }
  return flushed(whole(this));
}

DbResult<void> ClipboardHistory::update_clipboard_item(std::string_view id,
                                                       std::optional<bool> favorite,
                                                       const std::optional<std::string>& note,
                                                       bool update_time,
                                                       const std::optional<std::string>& value,
                                                       const std::optional<std::string>& search) {
  {
    std::lock_guard lock(db_state(this).clipboard_mutex);
    auto found = get_clipboard_item(id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return {};
    ClipboardItem item = **found;
    if (favorite) item.favorite = *favorite;
    if (note) item.note = *note;
    if (update_time) item.create_time = now(whole(this));
    if (value) item.value = *value;
    if (search) item.search = *search;
    item.hash = clipboard::compute_hash(item.value);
    if (auto done = write_clipboard_item_locked(whole(this), item, *found); !done) return done;
  }
  return flushed(whole(this));
}

DbResult<void> ClipboardHistory::delete_clipboard_item(std::string_view id) {
  {
    std::lock_guard lock(db_state(this).clipboard_mutex);
    auto found = get_clipboard_item(id);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<KeyWrite> writes;
    if (*found) {
      const ClipboardItem& gone = **found;
      auto released = stage_hash_release(whole(this), writes, gone, [&] {
        return successor_by_scan(*db_state(this).store, gone);
      });
      if (!released) return released;
    }
    writes.push_back({item_key(id), std::nullopt});
    if (auto done = whole(this).apply(writes); !done)
      return std::unexpected(plain_cause(done.error()));
    if (auto dropped = db_state(this).clipboard_index.remove(id); !dropped) {
      orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to delete from index: {}",
                               dropped.error().text());
    }
  }
  return flushed(whole(this));
}

DbResult<std::uint32_t> ClipboardHistory::clear_clipboard_history() {
  std::uint32_t removed = 0;
  {
    std::lock_guard lock(db_state(this).clipboard_mutex);
    // The keys exactly as stored, so that none is missed for not being UTF-8.
    std::vector<KeyWrite> writes;
    for (const std::string_view prefix : {kClipboardKeyPrefix, kClipboardHashKeyPrefix}) {
      auto done = db_state(this).store->scan(prefix, [&](std::string_view key, std::string_view) {
        writes.push_back({std::string(key), std::nullopt});
        return true;
      });
      if (!done) return std::unexpected(DbError::plain(std::move(done.error())));
      if (prefix == kClipboardKeyPrefix) removed = static_cast<std::uint32_t>(writes.size());
    }
    if (auto done = whole(this).apply(writes); !done)
      return std::unexpected(plain_cause(done.error()));
    if (auto cleared = db_state(this).clipboard_index.clear(); !cleared) {
      orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to clear index: {}",
                               cleared.error().text());
    }
  }
  if (auto done = flushed(whole(this)); !done) return std::unexpected(std::move(done.error()));
  return removed;
}

namespace {

// The history newest first, with what decides a clean-up: from the index
// when it is ready, which holds it all, so that no entry is read; else from
// every record the store has that reads.
DbResult<std::vector<ClipboardIndex::Listed>> history_listing(const Database& db) {
  const ClipboardIndex& index = detail_state(db).clipboard_index;
  if (index.is_ready()) return index.listing();
  auto all = scan_clipboard_items(db);
  if (!all) return std::unexpected(std::move(all.error()));
  order_newest_first(*all);
  std::vector<ClipboardIndex::Listed> listed;
  listed.reserve(all->size());
  for (auto& item : *all) listed.push_back({std::move(item.id), item.create_time, item.favorite});
  return listed;
}

// The stored hash of an entry, read without its content; none when it is
// gone or does not read.
DbResult<std::optional<std::string>> stored_hash(const Database& db, std::string_view id) {
  auto text = db.get(item_key(id));
  if (!text) return std::unexpected(plain_cause(text.error()));
  if (!*text) return std::optional<std::string>{};
  auto head = tvl_models::ClipboardItemHead::from_json(**text);
  if (!head || head->id != id) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(head->hash)};
}

// Stages what becomes of the hash entries that name an item the clean-up
// removes: each passes to the newest kept item with the same content, or
// goes. Only the entries and the kept items are read, the kept items'
// content only where one has the removed item's hash.
DbResult<void> stage_released_hashes(const Database& db, const std::vector<ClipboardIndex::Listed>& items,
                                     const std::vector<bool>& gone, std::vector<KeyWrite>& writes) {
  std::unordered_set<std::string_view> gone_ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (gone[i]) gone_ids.insert(items[i].id);
  }
  // Entry key (the hash) and the removed item it names.
  std::vector<std::pair<std::string, std::string>> released;
  auto scanned = detail_state(db).store->scan(
      kClipboardHashKeyPrefix, [&](std::string_view key, std::string_view named) {
        if (gone_ids.contains(named)) {
          released.emplace_back(std::string(key.substr(kClipboardHashKeyPrefix.size())), std::string(named));
        }
        return true;
      });
  if (!scanned) return std::unexpected(DbError::plain(std::move(scanned.error())));
  if (released.empty()) return {};

  // The kept items by stored hash, newest first.
  std::unordered_map<std::string, std::vector<std::string_view>> kept_by_hash;
  if (gone_ids.size() < items.size()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (gone[i]) continue;
      auto hash = stored_hash(db, items[i].id);
      if (!hash) return std::unexpected(std::move(hash.error()));
      if (*hash && !(*hash)->empty()) kept_by_hash[std::move(**hash)].push_back(items[i].id);
    }
  }
  for (auto& [hash, named] : released) {
    std::optional<std::string> next;
    if (const auto kept = kept_by_hash.find(hash); kept != kept_by_hash.end()) {
      auto owner = db.get_clipboard_item(named);
      if (!owner) return std::unexpected(std::move(owner.error()));
      // An entry made under an older hash scheme has no successor.
      if (*owner && clipboard::compute_hash((*owner)->value) == hash) {
        for (const std::string_view id : kept->second) {
          auto candidate = db.get_clipboard_item(id);
          if (!candidate) return std::unexpected(std::move(candidate.error()));
          if (*candidate && (*candidate)->value == (*owner)->value) {
            next = std::string(id);
            break;
          }
        }
      }
    }
    writes.push_back({hash_key(hash), std::move(next)});
  }
  return {};
}

}  // namespace

DbResult<std::uint32_t> ClipboardHistory::cleanup_clipboard_history(std::uint32_t max_count,
                                                                    std::uint32_t max_days) {
  std::uint32_t removed = 0;
  {
    // Held from the reading of the history to the last removal, so that no
    // item inserted meanwhile is judged by a stale list.
    std::lock_guard lock(db_state(this).clipboard_mutex);
    auto all = history_listing(whole(this));
    if (!all) return std::unexpected(std::move(all.error()));
    const std::vector<ClipboardIndex::Listed>& items = *all;

    std::vector<bool> gone(items.size(), false);
    std::size_t counted = items.size();
    if (max_count != 0 && max_count < items.size()) {
      counted = max_count;
      for (std::size_t i = counted; i < items.size(); ++i) gone[i] = !items[i].favorite;
    }
    if (max_days != 0) {
      if (const auto cutoff = expiry_cutoff(now(whole(this)), max_days)) {
        for (std::size_t i = 0; i < counted; ++i) {
          if (!items[i].favorite && items[i].create_time < *cutoff) gone[i] = true;
        }
      }
    }
    removed = static_cast<std::uint32_t>(std::count(gone.begin(), gone.end(), true));
    if (removed == 0) return 0;

    std::vector<KeyWrite> writes;
    if (auto staged = stage_released_hashes(whole(this), items, gone, writes); !staged) {
      return std::unexpected(std::move(staged.error()));
    }
    std::vector<std::string> gone_ids;
    gone_ids.reserve(removed);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!gone[i]) continue;
      writes.push_back({item_key(items[i].id), std::nullopt});
      gone_ids.push_back(items[i].id);
    }
    if (auto done = whole(this).apply(writes); !done)
      return std::unexpected(plain_cause(done.error()));
    // One pass for all: one removal at a time walks the lists of the
    // common words once per item, minutes for a long history.
    if (auto dropped = db_state(this).clipboard_index.remove_many(gone_ids); !dropped) {
      orvane_utils::log::error(kClipboardTarget, "[Clipboard] Failed to delete from index: {}",
                               dropped.error().text());
    }
  }
  if (auto done = flushed(whole(this)); !done) return std::unexpected(std::move(done.error()));
  return removed;
}

DbResult<std::uint32_t> ClipboardHistory::migrate_clipboard_hashes() {
  std::uint32_t rewritten = 0;
  {
    std::lock_guard lock(db_state(this).clipboard_mutex);
    auto marker = whole(this).get(tvl_models::kClipboardHashVersionKey);
    if (!marker) return std::unexpected(plain_cause(marker.error()));
    if (*marker && **marker == tvl_models::kClipboardHashVersion) return 0;

    std::vector<KeyWrite> writes;
    std::vector<std::optional<std::string>> entries;
    auto listed = db_state(this).store->scan(kClipboardHashKeyPrefix,
                                             [&](std::string_view key, std::string_view) {
                                               writes.push_back({std::string(key), std::nullopt});
                                               return true;
                                             });
    if (!listed) return std::unexpected(DbError::plain(std::move(listed.error())));
    auto scanned = db_state(this).store->scan(
        kClipboardKeyPrefix, [&](std::string_view key, std::string_view value) {
          auto item = ClipboardItem::from_json(to_valid_utf8(std::string(value)));
          if (!item) return true;
          const std::string hash = clipboard::compute_hash(item->value);
          writes.push_back({hash_key(hash), item->id});
          if (item->hash != hash) {
            item->hash = hash;
            writes.push_back({std::string(key), item->serialize()});
            entries.resize(writes.size());
            entries.back() = clipboard_order::entry_of(*item);
            ++rewritten;
          }
          return true;
        });
    if (!scanned) return std::unexpected(DbError::plain(std::move(scanned.error())));
    writes.push_back({std::string(tvl_models::kClipboardHashVersionKey),
                      std::string(tvl_models::kClipboardHashVersion)});
    if (auto done = apply_with_entries(whole(this), writes, entries); !done)
      return std::unexpected(plain_cause(done.error()));
  }
  if (auto done = flushed(whole(this)); !done) return std::unexpected(std::move(done.error()));
  return rewritten;
}

DbResult<std::uint32_t> ClipboardHistory::rebuild_clipboard_index() {
  std::lock_guard lock(db_state(this).clipboard_mutex);
  return db_state(this).clipboard_index.rebuild(whole(this));
}

// --- restore and merge import -------------------------------------------------------

DbResult<std::uint32_t> commit_with_clipboard(PendingWrites& w, ClipboardImport clipboard) {
  Database& db = w.db();
  constexpr std::string_view kBackupTarget = "tvl_db::backup";
  std::lock_guard lock(detail_state(db).clipboard_mutex);
  std::vector<ClipboardItem> stored;
  stored.reserve(clipboard.items.size());
  if (clipboard.replace) {
    // The keys exactly as stored, so that none is missed for not being UTF-8.
    for (const std::string_view prefix : {kClipboardKeyPrefix, kClipboardHashKeyPrefix}) {
      auto done = detail_state(db).store->scan(prefix, [&](std::string_view key, std::string_view) {
        w.remove(key);
        return true;
      });
      if (!done) return std::unexpected(DbError::store(std::move(done.error())));
    }
  }
  // With the history replaced, each content's entry names the first (newest)
  // item that holds it.
  std::unordered_set<std::string> named;
  for (auto& item : clipboard.items) {
    if (to_valid_utf8(item.id) != item.id) {
      orvane_utils::log::error(kBackupTarget,
                               "[Backup] Failed to restore clipboard item {}: clipboard item id is "
                               "not valid UTF-8",
                               to_valid_utf8(item.id));
      continue;
    }
    ClipboardItem entry = std::move(item);
    entry.hash = clipboard::compute_hash(entry.value);
    std::optional<ClipboardItem> previous;
    if (!clipboard.replace) {
      auto text = w.get(item_key(entry.id));
      if (!text) {
        orvane_utils::log::error(kBackupTarget, "[Backup] Failed to check clipboard item {} on merge: {}",
                                 entry.id, text.error().text());
        continue;
      }
      if (*text) {
        auto old = ClipboardItem::from_json(**text);
        if (!old) {
          orvane_utils::log::error(kBackupTarget,
                                   "[Backup] Failed to check clipboard item {} on merge: {}",
                                   entry.id, old.error().text());
          continue;
        }
        // A stored entry as new as the document's or newer stays.
        if (old->create_time >= entry.create_time) continue;
        previous = std::move(*old);
      }
    }
    w.put_with_entry(item_key(entry.id), entry.serialize(), clipboard_order::entry_of(entry));
    if (!clipboard.replace || named.insert(entry.hash).second) w.put(hash_key(entry.hash), entry.id);
    if (previous && !previous->hash.empty() && previous->hash != entry.hash) {
      // The replaced content's entry passes on, as when an item is updated.
      const std::string key = hash_key(previous->hash);
      auto owner = w.get(key);
      if (!owner) return std::unexpected(std::move(owner.error()));
      if (*owner && **owner == previous->id) {
        auto next = successor_by_scan(*detail_state(db).store, *previous);
        if (!next) return std::unexpected(DbError::store(next.error().text()));
        if (*next) {
          w.put(key, std::move(**next));
        } else {
          w.remove(key);
        }
      }
    }
    stored.push_back(std::move(entry));
  }
  // The shells of the items moved, as many as the history's entries.
  std::vector<ClipboardItem>().swap(clipboard.items);
  if (clipboard.config) w.put(tvl_models::kClipboardConfigKey, clipboard.config->serialize());
  if (auto done = w.commit(); !done) return std::unexpected(std::move(done.error()));

  const auto count = static_cast<std::uint32_t>(stored.size());
  if (clipboard.replace) {
    // The whole history at once: one item at a time takes the word lock and
    // walks the common words' lists once per item.
    std::vector<ClipboardIndex::Document> documents;
    documents.reserve(stored.size());
    for (auto& item : stored) {
      std::string text = item.group == ClipboardGroup::kText ? std::move(item.search) : std::string();
      documents.push_back({std::move(item.id), std::move(text), std::move(item.note),
                           std::string(tvl_models::to_string(item.group)), item.favorite,
                           item.create_time});
    }
    std::vector<ClipboardItem>().swap(stored);
    detail_state(db).clipboard_index.replace(std::move(documents));
  } else {
    for (const auto& item : stored) index_item(detail_state(db).clipboard_index, item);
  }
  return count;
}

// --- settings --------------------------------------------------------------------

DbResult<ClipboardConfig> ClipboardHistory::get_clipboard_config() const {
  auto text = whole(this).get(tvl_models::kClipboardConfigKey);
  if (!text) return std::unexpected(plain_cause(text.error()));
  if (!*text) return ClipboardConfig{};
  auto config = ClipboardConfig::from_json(**text);
  if (!config) return std::unexpected(json_error(config.error()));
  return std::move(*config);
}

DbResult<void> ClipboardHistory::set_clipboard_config(const ClipboardConfig& config) {
  if (auto done = whole(this).put(tvl_models::kClipboardConfigKey, config.serialize()); !done) {
    return std::unexpected(plain_cause(done.error()));
  }
  return flushed(whole(this));
}

}  // namespace tvl_db
