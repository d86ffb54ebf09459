// The clipboard search index. Each indexed item gets a small number (its
// handle) when it is first indexed; the word lists hold handles rather than
// ids, so a search joins its words with bit sets instead of sets of strings,
// and then reads the matches off the ordered list, newest first.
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
#include <unordered_set>

#include "clipboard_order.h"
#include "database_state.h"
#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "share_out.h"
#include "tvl_db/database.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/clipboard_item.h"

namespace tvl_db {
namespace {

namespace text = orvane_utils::text;

constexpr std::string_view kTarget = "tvl_db::clipboard_index";
// The bulk build reads at least this many records, and splits at least
// this many items into words, on each thread it uses (at most
// `kMaxThreads`).
constexpr std::size_t kRecordsPerThread = 2000;
constexpr std::size_t kItemsPerThread = 1000;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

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

// A set of handles, one bit each.
class HandleBits {
 public:
  explicit HandleBits(std::uint32_t handles) : words_((handles + 63) / 64, 0) {}
  void set(std::uint32_t h) {
    const std::size_t at = h / 64;
    if (at >= words_.size()) words_.resize(at + 1, 0);
    words_[at] |= std::uint64_t{1} << (h % 64);
  }
  bool test(std::uint32_t h) const {
    const std::size_t at = h / 64;
    return at < words_.size() && ((words_[at] >> (h % 64)) & 1U) != 0;
  }
  // Keeps only the handles also in `other`; false when none is left.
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
  std::vector<std::uint64_t> words_;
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

}  // namespace

struct ClipboardIndex::State {
  struct Word {
    std::string text;
    std::vector<std::uint32_t> handles;  // ascending; empty while the slot is free
  };
  struct Doc {
    std::uint32_t handle;
    std::string text;
    std::optional<std::string> note;
  };
  struct Entry {
    std::string id;
    std::uint32_t handle;
    std::string group;
    tvl_models::TimePoint create_time;
    bool favorite;
  };

  // Held by every change and by a build from start to end, before any
  // other lock, so that no change lands between a build's steps.
  std::mutex write_mutex;
  // Held by a build that put its list in before the items' texts were
  // read, until they are, and by every search, before the word lock: a
  // search then waits for the texts rather than missing what they hold.
  mutable std::shared_mutex texts_mutex;

  // Words. A word's slot is kept in a flat list, which a search walks in
  // one pass; the map finds a word's slot on updates.
  mutable std::shared_mutex words_mutex;
  StringMap<std::uint32_t> word_slots;
  std::vector<Word> words;
  std::vector<std::uint32_t> free_slots;
  // While a build files words: every item it put in, by handle from
  // `unfiled_base`, of which the first `filed` have their words in. Under
  // `words_mutex`; the documents themselves only change once the build is
  // over.
  std::vector<const Doc*> unfiled;
  std::uint32_t unfiled_base = 0;
  std::size_t filed = 0;

  // What was indexed for each id, so that its words can be withdrawn.
  mutable std::shared_mutex docs_mutex;
  StringMap<Doc> docs;

  // The ordered list. Whenever both are held, `dirty_mutex` is taken first.
  mutable std::mutex dirty_mutex;
  bool sort_dirty = false;
  mutable std::shared_mutex sorted_mutex;
  std::vector<Entry> sorted;
  StringSet sorted_ids;

  std::atomic<bool> ready{false};
  // How many times the index was withdrawn: a read that sees it move read
  // an index that may have been emptied under it.
  std::atomic<std::uint64_t> withdrawals{0};
  std::atomic<std::uint32_t> next_handle{0};

  void add_words(std::uint32_t handle, const std::vector<std::string>& list) {
    std::unique_lock lock(words_mutex);
    for (const auto& w : list) {
      auto found = word_slots.find(w);
      std::uint32_t slot = 0;
      if (found != word_slots.end()) {
        slot = found->second;
      } else {
        if (free_slots.empty()) {
          slot = static_cast<std::uint32_t>(words.size());
          words.emplace_back();
        } else {
          slot = free_slots.back();
          free_slots.pop_back();
        }
        words[slot].text = w;
        word_slots.emplace(w, slot);
      }
      auto& handles = words[slot].handles;
      // Handles mostly arrive in ascending order: new items get new ones.
      if (handles.empty() || handles.back() < handle) {
        handles.push_back(handle);
      } else {
        auto at = std::lower_bound(handles.begin(), handles.end(), handle);
        if (at == handles.end() || *at != handle) handles.insert(at, handle);
      }
    }
  }

  void remove_words(std::uint32_t handle, const std::vector<std::string>& list) {
    remove_handles([handle](std::uint32_t h) { return h == handle; }, list);
  }

  // The handles of the items with a word that contains `part`.
  HandleBits matching(std::string_view part) const {
    HandleBits bits(next_handle.load());
    for (const auto& w : words) {
      if (w.handles.empty() || w.text.size() < part.size()) continue;
      if (w.text.find(part) == std::string::npos) continue;
      for (std::uint32_t h : w.handles) bits.set(h);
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
    const bool all_filed = filed == unfiled.size();
    for (const auto& part : parts) {
      HandleBits bits = matching(part);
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
    share_out(pending, hits.size(), [&](std::size_t r, std::size_t from, std::size_t to) {
      Words scratch;
      for (std::size_t i = filed + from; i < filed + to; ++i) {
        if (holds_all(*unfiled[i], parts, scratch)) {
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
  static bool holds_all(const Doc& doc, const std::vector<std::string>& parts, Words& words) {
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
  void install(std::vector<Document> items) {
    std::unique_lock texts(texts_mutex);
    newest_first(items);
    const std::uint32_t base = install_list(items, false);
    install_docs(std::move(items), base);
  }

  static void newest_first(std::vector<Document>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Document& a, const Document& b) {
      return a.create_time > b.create_time;
    });
  }

  // The ordered list alone of `items` (newest first), which is all that
  // pages, counts and the clean-up read; with `take`, their ids and groups
  // are taken for it. The first of
  // their handles, for `install_docs`, which must follow under the same
  // hold of `texts_mutex`, so that no search meets the list without its
  // documents.
  std::uint32_t install_list(std::vector<Document>& items, bool take) {
    // Handles go on from the old index's, so that a search that read the
    // old words and then the new list matches nothing rather than the
    // wrong items; given newest first, they keep each word's list
    // ascending as the words are filed newest first.
    const std::uint32_t base = next_handle.load();
    std::vector<Entry> new_sorted;
    new_sorted.reserve(items.size());
    for (Document& item : items) {
      const auto handle = base + static_cast<std::uint32_t>(new_sorted.size());
      if (take) {
        new_sorted.push_back({std::move(item.id), handle, std::move(item.group), item.create_time, item.favorite});
      } else {
        new_sorted.push_back({item.id, handle, item.group, item.create_time, item.favorite});
      }
    }
    {
      std::lock_guard dirty(dirty_mutex);
      std::unique_lock sorted_lock(sorted_mutex);
      next_handle = base + static_cast<std::uint32_t>(new_sorted.size());
      std::swap(sorted, new_sorted);
      sort_dirty = false;
    }
    return base;
  }

  // Whether `items` (newest first) are the list in, item for item.
  bool lists(const std::vector<Document>& items) const {
    std::shared_lock lock(sorted_mutex);
    return std::ranges::equal(sorted, items, [](const Entry& a, const Document& b) {
      return a.id == b.id && a.group == b.group && a.favorite == b.favorite && a.create_time == b.create_time;
    });
  }

  // The documents of the list `install_list` put in, from `items`, which
  // hold the same items in the same order, with their texts.
  void install_docs(std::vector<Document> items, std::uint32_t base) {
    StringMap<Doc> new_docs;
    StringSet new_ids;
    std::vector<const Doc*> by_handle;
    new_docs.reserve(items.size());
    new_ids.reserve(items.size());
    by_handle.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      Document& item = items[i];
      const auto handle = base + static_cast<std::uint32_t>(i);
      new_ids.insert(item.id);
      auto placed = new_docs.emplace(std::move(item.id), Doc{handle, std::move(item.text), std::move(item.note)});
      by_handle.push_back(&placed.first->second);
    }
    StringMap<std::uint32_t> old_slots;
    std::vector<Word> old_words;
    std::unique_lock words_lock(words_mutex);
    std::unique_lock docs_lock(docs_mutex);
    std::lock_guard dirty(dirty_mutex);
    std::unique_lock sorted_lock(sorted_mutex);
    std::swap(word_slots, old_slots);
    std::swap(words, old_words);
    free_slots.clear();
    // The nodes of the map stay where they are when it is swapped.
    std::swap(docs, new_docs);
    std::swap(sorted_ids, new_ids);
    unfiled = std::move(by_handle);
    unfiled_base = base;
    filed = 0;
  }

  // The words of the items `install` put in, `steps.items_per_step` at a
  // time, newest first: each step split into words on a few threads
  // without a lock, then filed under the word lock.
  void file_words(const ClipboardIndex::BuildSteps& steps) {
    struct Run {
      StringMap<std::uint32_t> slots;
      std::vector<Word> words;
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
            auto& handles = run.words[slot->second].handles;
            if (handles.empty() || handles.back() != handle) handles.push_back(handle);
          }
        };
        for (std::size_t i = from + a; i < from + b; ++i) {
          const Doc& doc = *unfiled[i];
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
      for (Run& run : runs) {
        for (Word& w : run.words) {
          auto slot = word_slots.find(w.text);
          if (slot == word_slots.end()) {
            word_slots.emplace(w.text, static_cast<std::uint32_t>(words.size()));
            words.push_back(std::move(w));
          } else {
            auto& handles = words[slot->second].handles;
            handles.insert(handles.end(), w.handles.begin(), w.handles.end());
          }
        }
      }
      filed = to;
      lock.unlock();
      if (steps.after_step) steps.after_step(to, total);
    }
    std::unique_lock lock(words_mutex);
    std::vector<const Doc*>().swap(unfiled);
    filed = 0;
  }

  void sort_if_dirty() {
    std::lock_guard dirty(dirty_mutex);
    if (!sort_dirty) return;
    std::unique_lock lock(sorted_mutex);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Entry& a, const Entry& b) { return a.create_time > b.create_time; });
    sort_dirty = false;
  }

  // Takes the handles `gone` answers true for out of the lists of `list`'s
  // words, each list walked once; a word left without items frees its slot.
  template <typename Gone>
  void remove_handles(const Gone& gone, const std::vector<std::string>& list) {
    std::unique_lock lock(words_mutex);
    for (const auto& w : list) {
      auto found = word_slots.find(w);
      if (found == word_slots.end()) continue;
      const std::uint32_t slot = found->second;
      auto& handles = words[slot].handles;
      std::erase_if(handles, gone);
      if (handles.empty()) {
        word_slots.erase(found);
        words[slot].text.clear();
        free_slots.push_back(slot);
      }
    }
  }

  // The same for every word's list: cheaper than finding the words of the
  // items gone once they are a good part of all.
  template <typename Gone>
  void remove_handles_everywhere(const Gone& gone) {
    std::unique_lock lock(words_mutex);
    for (std::uint32_t slot = 0; slot < words.size(); ++slot) {
      auto& handles = words[slot].handles;
      if (handles.empty()) continue;  // a free slot
      std::erase_if(handles, gone);
      if (handles.empty()) {
        word_slots.erase(words[slot].text);
        words[slot].text.clear();
        free_slots.push_back(slot);
      }
    }
  }

  void drop_entries(std::string_view id) {
    std::erase_if(sorted, [&](const Entry& e) { return e.id == id; });
  }

  static bool passes(const Entry& e, const std::optional<std::string>& group, bool favorites_only) {
    return (!group || e.group == *group) && (!favorites_only || e.favorite);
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
  std::optional<State::Doc> previous;
  {
    std::shared_lock lock(s.docs_mutex);
    if (auto found = s.docs.find(id); found != s.docs.end()) previous = found->second;
  }
  if (previous) s.remove_words(previous->handle, words_of(previous->text, previous->note));

  const std::uint32_t handle = previous ? previous->handle : s.next_handle.fetch_add(1);
  {
    std::unique_lock lock(s.docs_mutex);
    s.docs.insert_or_assign(std::string(id), State::Doc{handle, std::string(text), note});
  }
  s.add_words(handle, words_of(text, note));

  std::lock_guard dirty(s.dirty_mutex);
  std::unique_lock lock(s.sorted_mutex);
  if (s.sorted_ids.contains(id)) {
    s.drop_entries(id);
  } else {
    s.sorted_ids.emplace(id);
  }
  s.sorted.push_back({std::string(id), handle, std::string(group), create_time, favorite});
  s.sort_dirty = true;
  return {};
}

DbResult<void> ClipboardIndex::remove(std::string_view id) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  std::optional<State::Doc> doc;
  {
    std::unique_lock lock(s.docs_mutex);
    if (auto found = s.docs.find(id); found != s.docs.end()) {
      doc = std::move(found->second);
      s.docs.erase(found);
    }
  }
  if (doc) s.remove_words(doc->handle, words_of(doc->text, doc->note));

  // Taking entries out keeps the rest in order, so no re-sort is due.
  std::unique_lock lock(s.sorted_mutex);
  if (auto found = s.sorted_ids.find(id); found != s.sorted_ids.end()) {
    s.sorted_ids.erase(found);
    s.drop_entries(id);
  }
  return {};
}

DbResult<void> ClipboardIndex::remove_many(const std::vector<std::string>& ids) {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  HandleBits gone(s.next_handle.load());
  // Splitting the texts of most of a long history into words again costs
  // far more than one walk over every word's list (a clean-up to 500 of
  // 100,000); a few items are withdrawn by their own words.
  StringSet gone_words;
  bool every_word = false;
  {
    std::unique_lock lock(s.docs_mutex);
    every_word = ids.size() * 8 >= s.docs.size();
    for (const auto& id : ids) {
      auto found = s.docs.find(id);
      if (found == s.docs.end()) continue;
      gone.set(found->second.handle);
      if (!every_word) {
        // Each word once: a long history repeats a few thousand words.
        for (auto& w : words_of(found->second.text, found->second.note)) {
          gone_words.insert(std::move(w));
        }
      }
      s.docs.erase(found);
    }
  }
  const auto is_gone = [&gone](std::uint32_t h) { return gone.test(h); };
  if (every_word) {
    s.remove_handles_everywhere(is_gone);
  } else {
    s.remove_handles(is_gone, std::vector<std::string>(gone_words.begin(), gone_words.end()));
  }

  // Taking entries out keeps the rest in order, so no re-sort is due.
  std::unique_lock lock(s.sorted_mutex);
  StringSet dropped;
  for (const auto& id : ids) {
    if (auto found = s.sorted_ids.find(id); found != s.sorted_ids.end()) {
      s.sorted_ids.erase(found);
      dropped.emplace(id);
    }
  }
  std::erase_if(s.sorted, [&](const State::Entry& e) { return dropped.contains(e.id); });
  return {};
}

DbResult<void> ClipboardIndex::clear() {
  State& s = *state_;
  std::lock_guard writing(s.write_mutex);
  {
    std::unique_lock lock(s.words_mutex);
    s.word_slots.clear();
    s.words.clear();
    s.free_slots.clear();
  }
  {
    std::unique_lock lock(s.docs_mutex);
    s.docs.clear();
  }
  {
    std::unique_lock lock(s.sorted_mutex);
    s.sorted.clear();
    s.sorted_ids.clear();
  }
  std::lock_guard dirty(s.dirty_mutex);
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
    orvane_utils::log::info(kTarget, "[ClipboardIndex] Index ready with {} documents", count);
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
            orvane_utils::log::warn(kTarget, "[ClipboardIndex] The order table does not read; reading every record");
            return;
          }
          texts_pending = std::unique_lock(s.texts_mutex);
          auto items = in_order(std::move(*listed));
          State::newest_first(items);
          listed_base = s.install_list(items, true);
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
      if (!s.lists(items)) {
        // A table whose stamp holds but whose entries do not: not ready
        // again, so the history is read from the store meanwhile; build
        // again from the records alone, and write the table afresh.
        orvane_utils::log::warn(kTarget, "[ClipboardIndex] The order table differs from the records; reading them again");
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
        orvane_utils::log::warn(kTarget, "[ClipboardIndex] Could not write the order table: {}", written.error());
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
    orvane_utils::log::info(kTarget, "[ClipboardIndex] Index ready with {} documents", s.sorted.size());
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
  std::vector<std::string> ids;
  std::size_t skipped = 0;
  for (const auto& e : s.sorted) {
    if (!State::passes(e, group, favorites_only)) continue;
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    ids.push_back(e.id);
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
  for (const auto& e : s.sorted) all.push_back({e.id, e.create_time, e.favorite});
  return all;
}

std::size_t ClipboardIndex::get_count(const std::optional<std::string>& group,
                                      bool favorites_only) const {
  const State& s = *state_;
  std::shared_lock lock(s.sorted_mutex);
  return static_cast<std::size_t>(
      std::count_if(s.sorted.begin(), s.sorted.end(),
                    [&](const auto& e) { return State::passes(e, group, favorites_only); }));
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
  for (const auto& e : s.sorted) {
    if (!found->test(e.handle)) continue;
    ids.push_back(e.id);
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
  return static_cast<std::size_t>(
      std::count_if(s.sorted.begin(), s.sorted.end(), [&](const auto& e) {
        return found->test(e.handle) && State::passes(e, group, favorites_only);
      }));
}

}  // namespace tvl_db
