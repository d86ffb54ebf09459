#pragma once

// The in-memory search index of the clipboard history: which items hold a
// word, and the items in newest-first order with their group and favourite
// flag, so that pages, counts and searches need no store reads beyond the
// items they return. Nothing of it is stored; it is built from the store
// with `rebuild` and then kept current by every write of the history.
//
// Safe from any thread. Each part of the index (words, documents, the
// ordered list) has its own reader-writer lock; an operation takes them one
// after the other, so a reader may see an item half indexed, but never a
// torn structure. Results are always drawn from the ordered list, so an id
// that was removed never comes back from a page or a search.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/time_stamp.h"

namespace tvl_db {

class Database;

// The words of `text` as the clipboard search sees them, each once, in no
// particular order. The text is lower-cased by the Unicode rules; a run of
// ASCII letters and digits is one word; any other letter (Unicode
// Alphabetic) is a word of its own, and so is each pair of neighbouring
// such letters, so scripts without spaces can be searched; everything else
// only separates.
std::vector<std::string> tokenize(std::string_view text);

class ClipboardIndex {
 public:
  // Empty and not ready.
  ClipboardIndex();
  ~ClipboardIndex();
  ClipboardIndex(const ClipboardIndex&) = delete;
  ClipboardIndex& operator=(const ClipboardIndex&) = delete;

  // True once a `rebuild` has completed (and until the next one starts, or
  // a `withdraw`): only then does the index hold the whole history.
  bool is_ready() const;

  // Runs `read` if the index is ready, and answers whether it stayed ready
  // throughout, not withdrawn meanwhile: only then is what `read` saw the
  // history's; else what it read is to be dropped and the history read
  // from the store. Never blocks a `withdraw`.
  bool read_while_ready(const std::function<void(const ClipboardIndex&)>& read) const;
  // Makes the index not ready until the next build, and fails every
  // `read_while_ready` already under way: for a write that replaces the
  // whole history and empties the index before it commits (a restore), so
  // that meanwhile the history is read from the store, which holds the old
  // one until the write commits, and never from an index half emptied.
  void withdraw();

  // Indexes one item, replacing what was indexed under `id`: the words of
  // `text` and of `note`, and its place in the ordered list by
  // `create_time` (an item re-indexed with an equal time goes after the
  // others of that time). `group` is the group's name ("text", "image",
  // "files"). Works whether or not the index is ready. Does not fail.
  DbResult<void> upsert(std::string_view id, std::string_view text,
                        const std::optional<std::string>& note, std::string_view group,
                        bool favorite, tvl_models::TimePoint create_time);
  // Withdraws `id`; an id not indexed is no error. Does not fail.
  DbResult<void> remove(std::string_view id);
  // Withdraws every id of `ids` in one pass over the words and the ordered
  // list, however many there are (a clean-up removes most of the history).
  // Ids not indexed are no error. Does not fail.
  DbResult<void> remove_many(const std::vector<std::string>& ids);
  // Withdraws every item; keeps the ready state. Does not fail.
  DbResult<void> clear();

  // How a build goes once every record is read: the ordered list goes in
  // whole and the index is ready; then the items' words are filed
  // `items_per_step` items at a time, newest first. Until an item's words
  // are filed, a search tests that item's own text instead, so every answer
  // is the one the finished index gives. `after_step`, when set, is called
  // once the list is in (0 filed) and after each step, with the items filed
  // so far and their total; it runs on the building thread while changes
  // are held back, so it must not change the index.
  struct BuildSteps {
    std::size_t items_per_step = 4096;
    // Called once the ordered list is in and the index is ready: pages,
    // counts and the clean-up answer exactly from then on. A search may
    // still wait for the items' texts, so `on_ready` runs on the building
    // thread and must neither search nor change the index.
    std::function<void()> on_ready;
    std::function<void(std::size_t filed, std::size_t total)> after_step;
    // The ids in the order a restored document gave them, when the build
    // follows a restore: items of one time keep that order (an id given
    // twice, the place of its last copy), as upserting them in turn gave,
    // rather than the store's order of keys.
    const std::vector<std::string>* given_order = nullptr;
  };
  // Builds the index afresh from every readable item under "clipboard:" of
  // `db` (unreadable records are skipped) and makes it ready; the number of
  // items read. Ready once every item's place in the list is known: from
  // the store's order table when it is current, before the texts are read
  // (searches wait for them); else once every record is read, after which
  // the table is written afresh. Changes (`upsert`, `remove`, `clear`) wait
  // for the whole build. Fails only when the store cannot be scanned,
  // leaving the index not ready.
  DbResult<std::uint32_t> rebuild(const Database& db);
  DbResult<std::uint32_t> rebuild(const Database& db, const BuildSteps& steps);

  // One item as `replace` takes it: what `upsert` takes.
  struct Document {
    std::string id;
    std::string text;
    std::optional<std::string> note;
    std::string group;
    bool favorite = false;
    tvl_models::TimePoint create_time;
  };
  // Indexes exactly what clearing the index and then upserting each of
  // `documents` in turn would, in one pass with the words filed by a few
  // threads (a restore replaces the whole history); keeps the ready state.
  void replace(std::vector<Document> documents);
  // What `rebuild` with `given_order` gives once the store's history is
  // exactly `documents`, the items a restore just wrote, in the order it
  // wrote them (an id given twice, its last copy at the place of its last):
  // without reading back the records just written. Makes the index ready.
  void rebuild_from(std::vector<Document> documents);

  // The ids newest first, of the group named `group` (every group when none)
  // and, with `favorites_only`, of favourites only; `offset` of them skipped,
  // then at most `limit` (0: all the rest).
  std::vector<std::string> get_sorted_ids(std::size_t limit, std::size_t offset,
                                          const std::optional<std::string>& group,
                                          bool favorites_only) const;
  // One item of the ordered list.
  struct Listed {
    std::string id;
    tvl_models::TimePoint create_time;
    bool favorite = false;
  };
  // Every item, newest first in the order of `get_sorted_ids`, with what
  // decides its clean-up, so that it needs no store reads.
  std::vector<Listed> listing() const;
  // How many items pass the same filters.
  std::size_t get_count(const std::optional<std::string>& group, bool favorites_only) const;

  // The ids of the items that match every word of `query` (a query word
  // matches an indexed word that contains it), newest first, at most
  // `limit` of them: the newest matches are kept when more match. A query
  // without words matches nothing. Does not fail.
  DbResult<std::vector<std::string>> search(std::string_view query, std::size_t limit) const;
  // How many items pass the filters of `get_count` and match `query` as in
  // `search`, however many there are. Does not fail.
  DbResult<std::size_t> count_matches(std::string_view query,
                                      const std::optional<std::string>& group,
                                      bool favorites_only) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tvl_db
