#pragma once

// What the clipboard index holds and how each change and search works on
// it: the items and their order, the words and their lists of handles.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "clipboard_words.h"
#include "key_arena.h"
#include "number_table.h"
#include "share_out.h"
#include "tvl_db/clipboard_index.h"

namespace tvl_db {

// The bulk build reads at least this many records, and splits at least
// this many items into words, on each thread it uses (at most
// `kMaxThreads`).
constexpr std::size_t kRecordsPerThread = 2000;
constexpr std::size_t kItemsPerThread = 1000;
// The words are swept of the items gone once this many have gone, and as
// many as half the items left: a sweep walks every word's list.
constexpr std::size_t kSweepAfter = 4096;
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

}  // namespace tvl_db
