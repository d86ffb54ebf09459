// The clipboard search index. Each indexed item gets a small number (its
// handle) each time it is indexed; the word lists hold handles rather than
// ids, so a search joins its words with bit sets instead of sets of strings,
// and then reads the matches off the ordered list, newest first.
//
// A long history is held in a few large blocks rather than a few blocks an
// item: ids and words copied once into arenas, items and words in flat
// lists, found by id or by text through tables of numbers, and an item's
// texts not kept once its words are filed. An item that goes leaves its
// handle in the lists of its words, which a search then never finds in the
// ordered list, until enough have gone for a sweep of every list.
//
// A build puts the ordered list in first and files the words after it, the
// newest items first, a step at a time; until then a search tests the items
// not yet filed one by one by the same rule, so a long history can be
// searched long before its words are all in, and answers just the same.

#include "tvl_db/clipboard_index.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "clipboard_order.h"
#include "database_state.h"
#include "key_arena.h"
#include "number_table.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "pages_read.h"
#include "share_out.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/clipboard_item.h"
#include "clipboard_index_state.h"
#include "clipboard_words.h"

namespace tvl_db {
namespace {

constexpr std::string_view kClipboardIndexTarget = "tvl_db::clipboard_index";

}  // namespace

namespace {

using Document = ClipboardIndex::Document;

// The readable items of a run of records, in store order; with `entries`,
// also each one's entry of the order table, by its record's key.
void read_records(std::span<const std::string_view> keys, std::span<const std::string_view> records,
                  std::vector<Document>& out, std::vector<std::pair<std::string, std::string>>* entries) {
  out.reserve(records.size());
  std::string repaired;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto item = tvl_models::ClipboardItem::from_json(valid_utf8_view(records[i], repaired));
    if (!item) continue;
    if (entries != nullptr) entries->emplace_back(std::string(keys[i]), clipboard_order::encode(*item));
    std::string text =
        item->group == tvl_models::ClipboardGroup::kText ? std::move(item->search) : std::string();
    out.push_back({std::move(item->id), std::move(text), std::move(item->note),
                   std::string(tvl_models::to_string(item->group)), item->favorite,
                   item->create_time});
  }
}

// The items the order table lists, in its order (its records' order), with
// no texts yet; none when an entry does not read, so that the build reads
// the records instead.
std::optional<std::vector<Document>> listed_items(std::span<const std::string_view> entries) {
  std::vector<Document> listed;
  listed.reserve(entries.size());
  for (std::string_view bytes : entries) {
    auto entry = clipboard_order::decode(bytes);
    if (!entry) return std::nullopt;
    listed.push_back({std::move(entry->id), std::string(), std::nullopt,
                      std::string(tvl_models::to_string(entry->group)), entry->favorite, entry->create_time});
  }
  return listed;
}

// Each id once, in the order the ordered list takes them before it is
// sorted: the last document given for an id wins. With `repeats_last` (a
// build from the store, where a repeat is a later change of an item read
// before), the ids given more than once go after all the others, in the
// order of their last document; else (documents upserted one by one) each
// id stands where its last document does.
std::vector<Document> each_id_once(std::vector<Document> given, bool repeats_last) {
  // The first and last place of each id, by views of the ids, which stay
  // put until the documents move below.
  struct Places {
    std::size_t first, last;
  };
  std::unordered_map<std::string_view, Places> places;
  places.reserve(given.size());
  bool any_repeat = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    auto [at, added] = places.try_emplace(given[i].id, Places{i, i});
    if (!added) {
      at->second.last = i;
      any_repeat = true;
    }
  }
  if (!any_repeat) return given;
  // What becomes of each document: dropped for a later one, kept in place,
  // or (a repeat) kept at the end.
  enum class Fate : std::uint8_t { kDropped, kKept, kLast };
  std::vector<Fate> fate(given.size(), Fate::kDropped);
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Places& at = places.at(given[i].id);
    if (at.last != i) continue;
    fate[i] = repeats_last && at.first != i ? Fate::kLast : Fate::kKept;
  }
  std::vector<Document> kept;
  kept.reserve(places.size());
  std::vector<Document> tail;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (fate[i] == Fate::kDropped) continue;
    (fate[i] == Fate::kLast ? tail : kept).push_back(std::move(given[i]));
  }
  std::move(tail.begin(), tail.end(), std::back_inserter(kept));
  return kept;
}

// `read` (each id once) in the order of `order`, where an id given more
// than once counts at its last place; ids `order` does not give go after
// the rest, in the order they were read.
std::vector<Document> in_given_order(std::vector<Document> read, const std::vector<std::string>& order) {
  std::unordered_map<std::string_view, std::size_t> place;
  place.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) place.insert_or_assign(order[i], i);
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  ranked.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto at = place.find(read[i].id);
    ranked.emplace_back(at == place.end() ? order.size() : at->second, i);
  }
  std::ranges::sort(ranked);
  std::vector<Document> ordered;
  ordered.reserve(read.size());
  for (const auto& [rank, i] : ranked) ordered.push_back(std::move(read[i]));
  return ordered;
}

// Gives back the pages of the store's file that a read of `records` mapped
// in.
void give_back_pages(const Store& store, std::span<const std::string_view> records) {
  detail::PagesRead pages(store);
  for (const std::string_view record : records) pages.add(record);
  if (auto released = pages.give_back(); !released) {
    orvane_utils::log::warn(kClipboardIndexTarget, "[ClipboardIndex] {}", released.error());
  }
}

}  // namespace
ClipboardIndex::ClipboardIndex() : state_(std::make_unique<State>()) {}
ClipboardIndex::~ClipboardIndex() = default;

bool ClipboardIndex::is_ready() const {
  return state_->ready.load();
}

bool ClipboardIndex::read_while_ready(const std::function<void(const ClipboardIndex&)>& read) const {
  const State& s = *state_;
  const std::uint64_t before = s.withdrawals.load();
  if (!s.ready.load()) return false;
  read(*this);
  // What the withdrawn index's clearing did, `read` saw through the locks
  // it takes after the count moved, so it sees the count moved too.
  return s.withdrawals.load() == before;
}

void ClipboardIndex::withdraw() {
  State& s = *state_;
  // In this order: a read that sees the count moved then sees the index
  // not ready.
  s.ready = false;
  s.withdrawals.fetch_add(1);
}

DbResult<void> ClipboardIndex::upsert(std::string_view id, std::string_view text,
                                      const std::optional<std::string>& note,
                                      std::string_view group, bool favorite,
                                      tvl_models::TimePoint create_time) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  const auto previous = s.live_ids.find(id, s.id_of());
  const std::uint32_t handle = s.next_handle.load();
  s.add_words(handle, text, note);
  {
    std::lock_guard dirty(s.dirty_mutex);
    std::unique_lock lock(s.sorted_mutex);
    std::string_view kept_id;
    if (previous) {
      kept_id = s.item(*previous).id;
      s.make_gap(*previous, true);
      std::erase(s.sorted, *previous);
    } else {
      kept_id = s.ids.intern(id);
    }
    s.items.push_back({.time = create_time.time_since_epoch().count(),
                       .id = kept_id,
                       .group = State::group_number(s.groups, group),
                       .favorite = favorite,
                       .live = true});
    s.next_handle = handle + 1;
    s.live_ids.insert(handle, s.id_of());
    s.sorted.push_back(handle);
    s.sort_dirty = true;
  }
  if (s.sweep_due()) s.sweep();
  return {};
}

DbResult<void> ClipboardIndex::remove(std::string_view id) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  const auto handle = s.live_ids.find(id, s.id_of());
  if (!handle) return {};
  {
    // Taking entries out keeps the rest in order, so no re-sort is due.
    std::unique_lock lock(s.sorted_mutex);
    s.make_gap(*handle, false);
    std::erase(s.sorted, *handle);
  }
  if (s.sweep_due()) s.sweep();
  return {};
}

DbResult<void> ClipboardIndex::remove_many(const std::vector<std::string>& ids) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  HandleBits gone(s.base.load(), s.next_handle.load());
  bool any = false;
  {
    // Taking entries out keeps the rest in order, so no re-sort is due.
    std::unique_lock lock(s.sorted_mutex);
    for (const auto& id : ids) {
      const auto handle = s.live_ids.find(id, s.id_of());
      if (!handle) continue;
      s.make_gap(*handle, false);
      gone.set(*handle);
      any = true;
    }
    if (any) std::erase_if(s.sorted, [&](std::uint32_t h) { return gone.test(h); });
  }
  if (s.sweep_due()) s.sweep();
  return {};
}

DbResult<void> ClipboardIndex::clear() {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  {
    std::unique_lock lock(s.words_mutex);
    s.word_texts = KeyArena();
    std::vector<State::Word>().swap(s.words);
    s.word_slots.clear();
    s.free_words.clear();
    std::vector<HandleList>().swap(s.lists);
    s.free_lists.clear();
  }
  std::lock_guard dirty(s.dirty_mutex);
  std::unique_lock lock(s.sorted_mutex);
  s.ids = KeyArena();
  std::vector<State::Item>().swap(s.items);
  s.base = s.next_handle.load();
  std::vector<std::uint32_t>().swap(s.sorted);
  s.live_ids.clear();
  s.gaps = 0;
  s.sort_dirty = false;
  return {};
}

DbResult<std::uint32_t> ClipboardIndex::rebuild(const Database& db) {
  return rebuild(db, BuildSteps{});
}

DbResult<std::uint32_t> ClipboardIndex::rebuild(const Database& db, const BuildSteps& steps) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  s.ready = false;
  Store& store = *detail_state(db).store;
  const auto in_order = [&](std::vector<Document> items) {
    if (steps.given_order != nullptr) items = in_given_order(std::move(items), *steps.given_order);
    return each_id_once(std::move(items), true);
  };
  const auto now_ready = [&](std::size_t count) {
    s.ready = true;
    orvane_utils::log::info(kClipboardIndexTarget, "[ClipboardIndex] Index ready with {} documents",
                            count);
    if (steps.on_ready) steps.on_ready();
  };

  // The order table, when it is the records', gives the list in a few
  // bytes an item: it goes in and the index is ready while the texts are
  // still being read, from the same snapshot. Without a table to trust
  // (none yet, one an older build left behind, one damaged) every record
  // is read first, and the table is written afresh from them.
  bool trust_table = true;
  while (true) {
    std::unique_lock<std::shared_mutex> texts_pending;
    std::optional<std::uint32_t> listed_base;
    std::vector<std::vector<Document>> runs;
    std::vector<std::vector<std::pair<std::string, std::string>>> entry_runs;
    auto snapshot = store.read_with_derived(
        [&](std::span<const std::string_view>, std::span<const std::string_view> entries) {
          if (!trust_table) return;
          auto listed = listed_items(entries);
          if (!listed) {
            orvane_utils::log::warn(
                kClipboardIndexTarget,
                "[ClipboardIndex] The order table does not read; reading every record");
            return;
          }
          texts_pending = std::unique_lock(s.texts_mutex);
          auto items = in_order(std::move(*listed));
          State::newest_first(items);
          listed_base = s.install_list(items);
          now_ready(items.size());
        },
        [&](std::span<const std::string_view> keys, std::span<const std::string_view> records,
            const Store::Snapshot&) {
          runs.resize(runs_for(records.size(), kRecordsPerThread));
          if (!listed_base) entry_runs.resize(runs.size());
          share_out(records.size(), runs.size(), [&](std::size_t r, std::size_t from, std::size_t to) {
            read_records(keys.subspan(from, to - from), records.subspan(from, to - from), runs[r],
                         listed_base ? nullptr : &entry_runs[r]);
          });
          // Every record is in the documents now, and the build reads none
          // of them in the map again: their pages go at once, not with the
          // start-up's give-back after the words are filed, half a second
          // on at 100,000 items while the first trigger build goes on.
          give_back_pages(store, records);
        });
    if (!snapshot) return std::unexpected(DbError::plain(std::move(snapshot.error())));
    std::vector<Document> read;
    std::size_t count = 0;
    for (const auto& run : runs) count += run.size();
    read.reserve(count);
    for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(read));
    std::vector<std::vector<Document>>().swap(runs);

    if (listed_base) {
      auto items = in_order(std::move(read));
      State::newest_first(items);
      if (!s.lists_as(items)) {
        // A table whose stamp holds but whose entries do not: not ready
        // again, so the history is read from the store meanwhile; build
        // again from the records alone, and write the table afresh.
        orvane_utils::log::warn(
            kClipboardIndexTarget,
            "[ClipboardIndex] The order table differs from the records; reading them again");
        s.ready = false;
        trust_table = false;
        continue;
      }
      s.install_docs(std::move(items), *listed_base);
      texts_pending.unlock();
    } else {
      s.install(in_order(std::move(read)));
      now_ready(count);
      std::vector<std::pair<std::string, std::string>> entries;
      for (auto& run : entry_runs) std::move(run.begin(), run.end(), std::back_inserter(entries));
      std::vector<std::vector<std::pair<std::string, std::string>>>().swap(entry_runs);
      auto written = store.replace_derived(*snapshot, entries);
      if (!written) {
        orvane_utils::log::warn(kClipboardIndexTarget,
                                "[ClipboardIndex] Could not write the order table: {}",
                                written.error());
      }
    }
    s.file_words(steps);
    return static_cast<std::uint32_t>(count);
  }
}

void ClipboardIndex::rebuild_from(std::vector<Document> documents) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  s.ready = false;
  // The store keeps one record for an id, the last written, which a
  // rebuild puts at the place of the id's last copy.
  s.install(each_id_once(std::move(documents), false));
  s.ready = true;
  {
    std::shared_lock lock(s.sorted_mutex);
    orvane_utils::log::info(kClipboardIndexTarget, "[ClipboardIndex] Index ready with {} documents",
                            s.sorted.size());
  }
  s.file_words(BuildSteps{});
}

void ClipboardIndex::replace(std::vector<Document> documents) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  s.install(each_id_once(std::move(documents), false));
  s.file_words(BuildSteps{});
}

std::vector<std::string> ClipboardIndex::get_sorted_ids(std::size_t limit, std::size_t offset,
                                                        const std::optional<std::string>& group,
                                                        bool favorites_only) const {
  State& s = *state_;
  s.sort_if_dirty();
  std::shared_lock lock(s.sorted_mutex);
  const State::Filter kept = s.filter(group, favorites_only);
  std::vector<std::string> ids;
  std::size_t skipped = 0;
  for (const std::uint32_t h : s.sorted) {
    const State::Item& e = s.item(h);
    if (!kept.passes(e)) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    ids.emplace_back(e.id);
    if (limit != 0 && ids.size() == limit) break;
  }
  return ids;
}

std::vector<ClipboardIndex::Listed> ClipboardIndex::listing() const {
  State& s = *state_;
  s.sort_if_dirty();
  std::shared_lock lock(s.sorted_mutex);
  std::vector<Listed> all;
  all.reserve(s.sorted.size());
  for (const std::uint32_t h : s.sorted) {
    const State::Item& e = s.item(h);
    all.push_back({std::string(e.id), tvl_models::TimePoint(std::chrono::nanoseconds(e.time)), e.favorite});
  }
  return all;
}

std::size_t ClipboardIndex::get_count(const std::optional<std::string>& group,
                                      bool favorites_only) const {
  const State& s = *state_;
  std::shared_lock lock(s.sorted_mutex);
  const State::Filter kept = s.filter(group, favorites_only);
  return static_cast<std::size_t>(
      std::ranges::count_if(s.sorted, [&](std::uint32_t h) { return kept.passes(s.item(h)); }));
}

DbResult<std::vector<std::string>> ClipboardIndex::search(std::string_view query,
                                                          std::size_t limit) const {
  State& s = *state_;
  if (limit == 0) return std::vector<std::string>{};
  const auto found = s.matching_all(query);
  if (!found) return std::vector<std::string>{};

  // The matches in the history's own order, so a cut keeps the newest.
  s.sort_if_dirty();
  std::shared_lock lock(s.sorted_mutex);
  std::vector<std::string> ids;
  for (const std::uint32_t h : s.sorted) {
    if (!found->test(h)) continue;
    ids.emplace_back(s.item(h).id);
    if (ids.size() == limit) break;
  }
  return ids;
}

DbResult<std::size_t> ClipboardIndex::count_matches(std::string_view query,
                                                    const std::optional<std::string>& group,
                                                    bool favorites_only) const {
  const State& s = *state_;
  const auto found = s.matching_all(query);
  if (!found) return std::size_t{0};
  std::shared_lock lock(s.sorted_mutex);
  const State::Filter kept = s.filter(group, favorites_only);
  return static_cast<std::size_t>(std::ranges::count_if(
      s.sorted, [&](std::uint32_t h) { return found->test(h) && kept.passes(s.item(h)); }));
}

}  // namespace tvl_db
