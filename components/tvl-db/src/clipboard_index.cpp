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

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kClipboardIndexTarget = "tvl_db::clipboard_index";
// The bulk build reads at least this many records, and splits at least
// this many items into words, on each thread it uses (at most
// `kMaxThreads`).
constexpr std::size_t kRecordsPerThread = 2000;
constexpr std::size_t kItemsPerThread = 1000;
// The words are swept of the items gone once this many have gone, and as
// many as half the items left: a sweep walks every word's list.
constexpr std::size_t kSweepAfter = 4096;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

bool is_ascii_word_char(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The words of an item: its indexed text and its note together.
std::vector<std::string> words_of(std::string_view text, const std::optional<std::string>& note) {
  auto words = tokenize(text);
  if (note) {
    auto more = tokenize(*note);
    words.insert(words.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  }
  return words;
}

// A set of handles from `from` on, one bit each.
class HandleBits {
 public:
  HandleBits(std::uint32_t from, std::uint32_t end) : from_(from), words_((std::max(from, end) - from + 63) / 64, 0) {}
  void set(std::uint32_t h) {
    if (h < from_) return;
    const std::size_t at = (h - from_) / 64;
    if (at >= words_.size()) words_.resize(at + 1, 0);
    words_[at] |= std::uint64_t{1} << ((h - from_) % 64);
  }
  bool test(std::uint32_t h) const {
    if (h < from_) return false;
    const std::size_t at = (h - from_) / 64;
    return at < words_.size() && ((words_[at] >> ((h - from_) % 64)) & 1U) != 0;
  }
  // Keeps only the handles also in `other`, which starts where this does;
  // false when none is left.
  bool intersect(const HandleBits& other) {
    bool any = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
      any = any || words_[i] != 0;
    }
    return any;
  }
  bool empty() const {
    return std::all_of(words_.begin(), words_.end(), [](std::uint64_t w) { return w == 0; });
  }

 private:
  std::uint32_t from_;
  std::vector<std::uint64_t> words_;
};

// The handles of a word that more than one item holds, ascending, each
// kept as its distance from the one before in as few bytes as it takes
// (seven bits a byte, the high bit set on all but the last): a byte a
// handle for a word that many items hold, where a list of numbers took
// four.
class HandleList {
 public:
  // Adds `h`, which is above every handle in (or equal to the last, which
  // it then leaves as it is).
  void add(std::uint32_t h) {
    if (!bytes_.empty() && h == last_) return;
    std::uint32_t d = bytes_.empty() ? h : h - last_;
    while (d >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(d | 0x80));
      d >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(d));
    last_ = h;
  }
  template <typename Each>
  void for_each(const Each& each) const {
    std::uint32_t h = 0;
    const std::uint8_t* at = bytes_.data();
    const std::uint8_t* const end = at + bytes_.size();
    while (at != end) {
      std::uint32_t d = *at++;
      // Most distances of a word many items hold take one byte.
      if (d >= 0x80) {
        d &= 0x7F;
        unsigned shift = 7;
        std::uint32_t b = 0;
        do {
          b = *at++;
          d |= (b & 0x7F) << shift;
          shift += 7;
        } while (b >= 0x80);
      }
      h += d;
      each(h);
    }
  }
  // Adds every handle of `more`, whose first is above every handle in.
  void append(const HandleList& more) {
    if (more.bytes_.empty()) return;
    if (bytes_.empty()) {
      *this = more;
      return;
    }
    // Only the first distance changes: `more` counts it from nothing.
    std::size_t first_end = 0;
    while ((more.bytes_[first_end] & 0x80) != 0) ++first_end;
    std::uint32_t first = 0;
    for (std::size_t i = first_end + 1; i-- > 0;) first = (first << 7) | (more.bytes_[i] & 0x7F);
    add(first);
    bytes_.insert(bytes_.end(), more.bytes_.begin() + static_cast<std::ptrdiff_t>(first_end + 1), more.bytes_.end());
    last_ = more.last_;
  }
  std::uint32_t last() const { return last_; }
  // Gives back the room kept for more handles.
  void shrink() { bytes_.shrink_to_fit(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t last_ = 0;
};

}  // namespace

namespace {

// The words of `text`, as views into `lower` (which receives the text
// lower-cased), in the order met and as often as met: the tokenizer without
// a string per word, for the bulk build, which drops repeats as it files
// them.
void tokenize_into(std::string_view text, std::string& lower, std::vector<std::string_view>& tokens) {
  text::to_lower(text, lower);
  tokens.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto length = static_cast<std::int32_t>(lower.size());
  const auto piece = [&](std::int32_t from, std::int32_t to) {
    return std::string_view(lower).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };

  std::int32_t word_start = -1;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (is_ascii_word_char(c)) {
      if (word_start < 0) word_start = at;
      continue;
    }
    if (word_start >= 0) {
      tokens.push_back(piece(word_start, at));
      word_start = -1;
    }
    // The only ASCII letters left here are capitals the lower-casing could
    // not change; bytes that are not UTF-8 come out negative and only
    // separate.
    const bool letter = c >= 0x80 ? u_isUAlphabetic(c) != 0 : (c >= 'A' && c <= 'Z');
    if (!letter) continue;
    tokens.push_back(piece(at, i));
    if (i < length) {
      std::int32_t after = i;
      UChar32 next = 0;
      U8_NEXT(bytes, after, length, next);
      if (next >= 0x80 && u_isUAlphabetic(next)) tokens.push_back(piece(at, after));
    }
  }
  if (word_start >= 0) tokens.push_back(piece(word_start, length));
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::string lower;
  std::vector<std::string_view> views;
  tokenize_into(text, lower, views);
  std::sort(views.begin(), views.end());
  views.erase(std::unique(views.begin(), views.end()), views.end());
  return {views.begin(), views.end()};
}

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

struct ClipboardIndex::State {
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // One item, at its handle less `base`. An item withdrawn or indexed anew
  // leaves a gap (not `live`) until the next build, and its handle is never
  // given again: a search that read the words before the change then finds
  // nothing for it in the list rather than another item, and the words
  // need not be told which of them the item held (they keep its handle
  // until `sweep`). A gap costs the few bytes of this record.
  struct Item {
    std::int64_t time;    // the creation time, nanoseconds since the epoch
    std::string_view id;  // in `ids`; empty in a gap
    std::uint32_t group;  // in `groups`
    bool favorite;
    bool live;
  };
  // A word, and the handles of the items that hold it: the only one in
  // `first`, or all of them in `lists[list]`. A free slot has neither.
  struct Word {
    std::string_view text;  // in `word_texts`
    std::uint32_t first = kNone;
    std::uint32_t list = kNone;
    bool free() const { return first == kNone && list == kNone; }
  };
  // What a build still has to split into words for one item.
  struct Texts {
    std::string text;
    std::optional<std::string> note;
  };

  // Held by every change and by a build from start to end, before any
  // other lock, so that no change lands between a build's steps.
  std::mutex write_mutex;
  // Held by a build that put its list in before the items' texts were
  // read, until they are, and by every search, before the word lock: a
  // search then waits for the texts rather than missing what they hold.
  mutable std::shared_mutex texts_mutex;

  // Words. The slots are a flat list, which a search walks in one pass;
  // the table finds a word's slot on updates. Most words of a history are
  // held by one item (numbers, names), which keeps its handle in the slot.
  mutable std::shared_mutex words_mutex;
  KeyArena word_texts;
  std::vector<Word> words;
  NumberTable word_slots;
  std::vector<std::uint32_t> free_words;
  std::vector<HandleList> lists;
  std::vector<std::uint32_t> free_lists;
  // While a build files words: the texts of every item it put in, by
  // handle from `unfiled_base`, of which the first `filed` have their
  // words in. Under `words_mutex`.
  std::vector<Texts> unfiled;
  std::uint32_t unfiled_base = 0;
  std::size_t filed = 0;

  // The items and their order. Whenever both are held, `dirty_mutex` is
  // taken first. The items change only under `write_mutex` as well, so a
  // change reads them under that alone.
  mutable std::mutex dirty_mutex;
  bool sort_dirty = false;
  mutable std::shared_mutex sorted_mutex;
  KeyArena ids;
  std::vector<Item> items;
  std::atomic<std::uint32_t> base{0};
  std::vector<std::string> groups;
  std::vector<std::uint32_t> sorted;  // handles, newest first unless `sort_dirty`
  // The live items by id.
  NumberTable live_ids;
  // Gaps made since the words were last swept of them.
  std::size_t gaps = 0;

  std::atomic<bool> ready{false};
  // How many times the index was withdrawn: a read that sees it move read
  // an index that may have been emptied under it.
  std::atomic<std::uint64_t> withdrawals{0};
  std::atomic<std::uint32_t> next_handle{0};

  const Item& item(std::uint32_t handle) const { return items[handle - base.load(std::memory_order_relaxed)]; }
  Item& item(std::uint32_t handle) { return items[handle - base.load(std::memory_order_relaxed)]; }
  auto id_of() const {
    return [this](std::uint32_t handle) { return item(handle).id; };
  }
  auto word_of() const {
    return [this](std::uint32_t slot) { return words[slot].text; };
  }

  // The number of a group's name, a new one when it is new to `names`.
  static std::uint32_t group_number(std::vector<std::string>& names, std::string_view group) {
    const auto found = std::ranges::find(names, group);
    if (found != names.end()) return static_cast<std::uint32_t>(found - names.begin());
    names.emplace_back(group);
    return static_cast<std::uint32_t>(names.size() - 1);
  }

  // What pages and counts keep: the items of one group (every group when
  // none is named) and, with `favorites_only`, favourites only. Made under
  // `sorted_mutex`.
  struct Filter {
    bool any_group = true;
    std::uint32_t group = kNone;  // kNone: a group no item is of
    bool favorites_only = false;
    bool passes(const Item& i) const { return (any_group || i.group == group) && (!favorites_only || i.favorite); }
  };
  Filter filter(const std::optional<std::string>& group, bool favorites_only) const {
    Filter f{.any_group = !group, .favorites_only = favorites_only};
    if (group) {
      const auto found = std::ranges::find(groups, *group);
      if (found != groups.end()) f.group = static_cast<std::uint32_t>(found - groups.begin());
    }
    return f;
  }

  // A free place of `all` (one of `free`, else a new one at the end).
  template <typename T>
  static std::uint32_t take_slot(std::vector<T>& all, std::vector<std::uint32_t>& free) {
    if (free.empty()) {
      all.emplace_back();
      return static_cast<std::uint32_t>(all.size() - 1);
    }
    const std::uint32_t slot = free.back();
    free.pop_back();
    return slot;
  }

  // The slot of the word `text`, a new one when it is not in.
  std::uint32_t word_slot(std::string_view text) {
    if (const auto found = word_slots.find(text, word_of())) return *found;
    const std::uint32_t slot = take_slot(words, free_words);
    words[slot] = Word{.text = word_texts.intern(text)};
    word_slots.insert(slot, word_of());
    return slot;
  }

  // Files `handle` under the word in `slot`: handles come in ascending
  // order (a new item gets a new handle, a build files its items in
  // order), so it goes at the end, once.
  void add_handle(std::uint32_t slot, std::uint32_t handle) {
    Word& w = words[slot];
    if (w.list != kNone) {
      lists[w.list].add(handle);
      return;
    }
    if (w.first == kNone) {
      w.first = handle;
      return;
    }
    if (w.first == handle) return;
    const std::uint32_t list = take_slot(lists, free_lists);
    lists[list] = HandleList();
    lists[list].add(w.first);
    lists[list].add(handle);
    w.first = kNone;
    w.list = list;
  }

  // Files the `count` handles of `more` under the word in `slot`, as
  // `add_handle` would one by one.
  void add_handles(std::uint32_t slot, const HandleList& more, std::size_t count) {
    Word& w = words[slot];
    if (count == 1) {
      add_handle(slot, more.last());
      return;
    }
    if (w.list == kNone) {
      const std::uint32_t list = take_slot(lists, free_lists);
      lists[list] = HandleList();
      if (w.first != kNone) lists[list].add(w.first);
      w.first = kNone;
      w.list = list;
    }
    lists[w.list].append(more);
  }

  template <typename Each>
  void for_each_handle(const Word& w, const Each& each) const {
    if (w.list != kNone) {
      lists[w.list].for_each(each);
    } else if (w.first != kNone) {
      each(w.first);
    }
  }

  void add_words(std::uint32_t handle, std::string_view text, const std::optional<std::string>& note) {
    const auto list = words_of(text, note);
    std::unique_lock lock(words_mutex);
    for (const auto& w : list) add_handle(word_slot(w), handle);
  }

  // Whether the words still hold so many gaps that they are to be swept.
  bool sweep_due() const { return gaps >= std::max<std::size_t>(kSweepAfter, live_ids.size() / 2); }

  // Takes the handles of gaps out of every word's list, and frees the words
  // left without items; then copies the texts still used into new arenas
  // when most of the old ones' are no longer. Under `write_mutex`.
  void sweep() {
    const std::uint32_t from = base.load();
    const auto live = [&](std::uint32_t h) { return h >= from && items[h - from].live; };
    {
      std::unique_lock lock(words_mutex);
      for (std::uint32_t slot = 0; slot < words.size(); ++slot) {
        Word& w = words[slot];
        if (w.list != kNone) {
          HandleList kept;
          std::uint32_t only = kNone;
          std::size_t count = 0;
          lists[w.list].for_each([&](std::uint32_t h) {
            if (!live(h)) return;
            kept.add(h);
            only = h;
            ++count;
          });
          if (count >= 2) {
            kept.shrink();
            lists[w.list] = std::move(kept);
            continue;
          }
          w.first = only;
          lists[w.list] = HandleList();
          free_lists.push_back(w.list);
          w.list = kNone;
        } else if (w.first != kNone && !live(w.first)) {
          w.first = kNone;
        }
        if (!w.free()) continue;
        if (w.text.empty()) continue;  // freed before
        word_slots.erase(w.text, word_of());
        word_texts.forget(w.text);
        w.text = {};
        free_words.push_back(slot);
      }
      if (word_texts.mostly_unused()) {
        KeyArena kept;
        for (Word& w : words) w.text = kept.intern(w.text);
        word_texts = std::move(kept);
      }
    }
    gaps = 0;
    if (ids.mostly_unused()) {
      std::unique_lock lock(sorted_mutex);
      KeyArena kept;
      for (Item& i : items) i.id = kept.intern(i.id);
      ids = std::move(kept);
    }
  }

  // Makes the item of `handle` a gap; under `sorted_mutex`. Its id stays
  // in the arena when `keep_id` (an item indexed anew keeps its id).
  void make_gap(std::uint32_t handle, bool keep_id) {
    Item& gone = item(handle);
    live_ids.erase(gone.id, id_of());
    if (!keep_id) ids.forget(gone.id);
    gone.id = {};
    gone.live = false;
    ++gaps;
  }

  // The handles of the items with a word that contains `part`.
  HandleBits matching(std::string_view part, std::uint32_t from) const {
    HandleBits bits(from, next_handle.load());
    for (const Word& w : words) {
      if (w.text.size() < part.size() || w.free()) continue;
      if (w.text.find(part) == std::string_view::npos) continue;
      for_each_handle(w, [&](std::uint32_t h) { bits.set(h); });
    }
    return bits;
  }

  // The handles of the items that match every word of `query`; none when
  // nothing can match (also a query without words).
  std::optional<HandleBits> matching_all(std::string_view query) const {
    const auto parts = tokenize(query);
    if (parts.empty()) return std::nullopt;
    std::optional<HandleBits> found;
    std::shared_lock texts(texts_mutex);
    std::shared_lock lock(words_mutex);
    const std::uint32_t from = base.load();
    const bool all_filed = filed == unfiled.size();
    for (const auto& part : parts) {
      HandleBits bits = matching(part, from);
      if (!found) {
        found = std::move(bits);
      } else {
        found->intersect(bits);
      }
      if (all_filed && found->empty()) return std::nullopt;
    }
    // Items whose words are not filed yet are tested by their own words,
    // on a few threads: early in a build that is most of the history.
    const std::size_t pending = unfiled.size() - filed;
    std::vector<std::vector<std::uint32_t>> hits(runs_for(pending, kItemsPerThread));
    share_out(pending, hits.size(), [&](std::size_t r, std::size_t from_item, std::size_t to_item) {
      Words scratch;
      for (std::size_t i = filed + from_item; i < filed + to_item; ++i) {
        if (holds_all(unfiled[i], parts, scratch)) {
          hits[r].push_back(unfiled_base + static_cast<std::uint32_t>(i));
        }
      }
    });
    for (const auto& run : hits) {
      for (std::uint32_t h : run) found->set(h);
    }
    if (found->empty()) return std::nullopt;
    return found;
  }

  // The words of one item, split where they lie.
  struct Words {
    std::string lower;
    std::vector<std::string_view> tokens;
    std::string note_lower;
    std::vector<std::string_view> note_tokens;
  };

  // Whether every one of `parts` is part of a word of `doc`, as `matching`
  // finds it once the item's words are filed.
  static bool holds_all(const Texts& doc, const std::vector<std::string>& parts, Words& words) {
    tokenize_into(doc.text, words.lower, words.tokens);
    words.note_tokens.clear();
    if (doc.note) tokenize_into(*doc.note, words.note_lower, words.note_tokens);
    const auto holds = [](const std::vector<std::string_view>& tokens, std::string_view part) {
      return std::any_of(tokens.begin(), tokens.end(),
                         [&](std::string_view w) { return w.find(part) != std::string_view::npos; });
    };
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return holds(words.tokens, part) || holds(words.note_tokens, part);
    });
  }

  // Puts `items` (each id once, in the order of their last upsert) in as
  // the whole index, newest first, with none of their words filed yet. The
  // old index is freed after the locks.
  void install(std::vector<Document> items_in) {
    std::unique_lock texts(texts_mutex);
    newest_first(items_in);
    const std::uint32_t first = install_list(items_in);
    install_docs(std::move(items_in), first);
  }

  static void newest_first(std::vector<Document>& items_in) {
    std::stable_sort(items_in.begin(), items_in.end(), [](const Document& a, const Document& b) {
      return a.create_time > b.create_time;
    });
  }

  // The ordered list alone of `items_in` (newest first, each id once),
  // which is all that pages, counts and the clean-up read. The first of
  // their handles, for `install_docs`, which must follow under the same
  // hold of `texts_mutex`, so that no search meets the list without its
  // words.
  std::uint32_t install_list(const std::vector<Document>& items_in) {
    // Handles go on from the old index's, so that a search that read the
    // old words and then the new list matches nothing rather than the
    // wrong items; given newest first, they keep each word's list
    // ascending as the words are filed newest first.
    const std::uint32_t first = next_handle.load();
    KeyArena new_ids;
    std::vector<Item> new_items;
    std::vector<std::uint32_t> new_sorted;
    std::vector<std::string> new_groups;
    {
      std::shared_lock lock(sorted_mutex);
      new_groups = groups;
    }
    new_items.reserve(items_in.size());
    new_sorted.reserve(items_in.size());
    for (const Document& d : items_in) {
      new_sorted.push_back(first + static_cast<std::uint32_t>(new_items.size()));
      new_items.push_back({.time = d.create_time.time_since_epoch().count(),
                           .id = new_ids.intern(d.id),
                           .group = group_number(new_groups, d.group),
                           .favorite = d.favorite,
                           .live = true});
    }
    NumberTable new_live;
    {
      std::lock_guard dirty(dirty_mutex);
      std::unique_lock sorted_lock(sorted_mutex);
      next_handle = first + static_cast<std::uint32_t>(new_items.size());
      base = first;
      std::swap(ids, new_ids);
      std::swap(items, new_items);
      std::swap(groups, new_groups);
      std::swap(sorted, new_sorted);
      std::swap(live_ids, new_live);
      sort_dirty = false;
      gaps = 0;
    }
    return first;
  }

  // Whether `items_in` (newest first) are the list in, item for item.
  bool lists_as(const std::vector<Document>& items_in) const {
    std::shared_lock lock(sorted_mutex);
    return std::ranges::equal(sorted, items_in, [&](std::uint32_t h, const Document& b) {
      const Item& a = item(h);
      return a.id == b.id && groups[a.group] == b.group && a.favorite == b.favorite &&
             a.time == b.create_time.time_since_epoch().count();
    });
  }

  // The texts of the list `install_list` put in, from `items_in`, which
  // hold the same items in the same order, for `file_words`; the old
  // index's words go.
  void install_docs(std::vector<Document> items_in, std::uint32_t first) {
    // Only changes look items up by id, and they wait for the build: the
    // table is made here, after the list is in and the index ready.
    NumberTable new_live;
    {
      std::shared_lock lock(sorted_mutex);
      for (const std::uint32_t h : sorted) new_live.insert(h, id_of());
    }
    {
      std::unique_lock lock(sorted_mutex);
      std::swap(live_ids, new_live);
    }
    std::vector<Texts> texts;
    texts.reserve(items_in.size());
    for (Document& d : items_in) texts.push_back({std::move(d.text), std::move(d.note)});
    KeyArena old_texts;
    std::vector<Word> old_words;
    NumberTable old_slots;
    std::vector<HandleList> old_lists;
    std::unique_lock words_lock(words_mutex);
    std::swap(word_texts, old_texts);
    std::swap(words, old_words);
    std::swap(word_slots, old_slots);
    std::swap(lists, old_lists);
    free_words.clear();
    free_lists.clear();
    unfiled = std::move(texts);
    unfiled_base = first;
    filed = 0;
  }

  // The words of the items `install` put in, `steps.items_per_step` at a
  // time, newest first: each step split into words on a few threads
  // without a lock, then filed under the word lock.
  void file_words(const ClipboardIndex::BuildSteps& steps) {
    struct RunWord {
      std::string text;
      HandleList handles;
      std::size_t count = 0;
    };
    struct Run {
      StringMap<std::uint32_t> slots;
      std::vector<RunWord> words;
    };
    const std::size_t total = unfiled.size();
    if (steps.after_step) steps.after_step(0, total);
    const std::size_t step = std::max<std::size_t>(1, steps.items_per_step);
    for (std::size_t from = 0; from < total; from += step) {
      const std::size_t to = std::min(total, from + step);
      std::vector<Run> runs(runs_for(to - from, kItemsPerThread));
      share_out(to - from, runs.size(), [&](std::size_t r, std::size_t a, std::size_t b) {
        Run& run = runs[r];
        std::string lower;
        std::vector<std::string_view> tokens;
        const auto file = [&](std::uint32_t handle) {
          for (std::string_view w : tokens) {
            auto slot = run.slots.find(w);
            if (slot == run.slots.end()) {
              slot = run.slots.emplace(std::string(w), static_cast<std::uint32_t>(run.words.size())).first;
              run.words.push_back({std::string(w), {}});
            }
            // An item's words are filed together, so a word it repeats is
            // the last one filed.
            RunWord& word = run.words[slot->second];
            if (word.count == 0 || word.handles.last() != handle) {
              word.handles.add(handle);
              ++word.count;
            }
          }
        };
        for (std::size_t i = from + a; i < from + b; ++i) {
          const Texts& doc = unfiled[i];
          const auto handle = unfiled_base + static_cast<std::uint32_t>(i);
          tokenize_into(doc.text, lower, tokens);
          file(handle);
          if (doc.note) {
            tokenize_into(*doc.note, lower, tokens);
            file(handle);
          }
        }
      });
      std::unique_lock lock(words_mutex);
      // Runs in order, and every handle above those filed before, keep each
      // word's list ascending.
      for (const Run& run : runs) {
        for (const RunWord& w : run.words) add_handles(word_slot(w.text), w.handles, w.count);
      }
      filed = to;
      lock.unlock();
      if (steps.after_step) steps.after_step(to, total);
    }
    std::vector<Texts> done;
    std::unique_lock lock(words_mutex);
    std::swap(done, unfiled);
    filed = 0;
    for (HandleList& list : lists) list.shrink();
  }

  void sort_if_dirty() {
    std::lock_guard dirty(dirty_mutex);
    if (!sort_dirty) return;
    std::unique_lock lock(sorted_mutex);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return item(a).time > item(b).time; });
    sort_dirty = false;
  }
};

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
