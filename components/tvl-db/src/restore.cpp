// Replacing local data wholesale: emptying the library, and restoring it
// from a backup document with every record under its own key.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup_document.h"
#include "clipboard_order.h"
#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "other_libraries.h"
#include "pages_behind.h"
#include "records.h"
#include "restore_contents.h"
#include "restore_records.h"
#include "share_out.h"
#include "staged_steps.h"
#include "store.h"
#include "tvl_db/clipboard_index.h"
#include "tvl_db/unicode_text.h"
#include "tvl_models/json/document_pieces.h"

namespace tvl_db {
namespace {

constexpr std::string_view kRestoreTarget = "tvl_db::backup";

// What a delete-all empties, in this order: the library, then the personal
// cloud-sync state that described it.
constexpr std::string_view kDeleteAllPrefixes[] = {
    tvl_models::kFileKeyPrefix,
    tvl_models::kSnippetKeyPrefix,
    tvl_models::kGroupKeyPrefix,
    tvl_models::kRootGroupKeyPrefix,
    tvl_models::kPersonalGistStateKeyPrefix,
    tvl_models::kPersonalGroupStateKeyPrefix,
    tvl_models::kPersonalOrderStateKeyPrefix,
};

void warn_restore_shared(std::string_view kind, std::string_view key) {
  orvane_utils::log::warn(kRestoreTarget,
                          "[Backup] Skipping shared-namespace {} key in restore: {}", kind, key);
}

// A restore writes over every old record, reading the store's pages that
// hold them: those need not stay in the program's memory beside the new
// library's (tvl_db::Store::unmap_pages).
void unmap_old_pages(Database& db) {
  if (auto unmapped = detail_state(db).store->unmap_pages(); !unmapped) {
    orvane_utils::log::warn(kRestoreTarget, "[Backup] {}", unmapped.error());
  }
}

// What a restore applies, read and checked whole before anything changes.
struct RestoreContents {
  std::optional<Group> root;
  std::vector<Group> groups;
  std::vector<Snippet> snippets;
  std::vector<File> files;
  ClipboardImport clipboard;
};

namespace json = tvl_models::json;

// Ends the one-pass read of a document that is read as a tree instead.
json::JsonError uncommon() { return json::JsonError(json::JsonError::Kind::kSyntax, "read as a tree"); }

// The library's own records, which a restore replaces: a group (a root
// group is rebuilt anyway), a snippet or a file of the account.
bool is_library_record_key(std::string_view key) {
  return key.starts_with(tvl_models::kGroupKeyPrefix) || key.starts_with(tvl_models::kSnippetKeyPrefix) ||
         key.starts_with(tvl_models::kFileKeyPrefix);
}

constexpr std::string_view kNoLibrary = "Backup document holds no library (none of root_group, groups, snippets, files)";

// A document restores a library only when it carries one: a document of
// other members only (or of none) would empty the library, and one whose
// list is of another kind would leave that part of it out.
DbResult<void> check_library_members(const nlohmann::json& doc) {
  bool given = false;
  for (const char* name : {backup_keys::kGroups, backup_keys::kSnippets, backup_keys::kFiles}) {
    const auto it = doc.find(name);
    if (it == doc.end()) continue;
    if (!it->is_array()) {
      return std::unexpected(DbError::invalid_operation(fmt::format("Backup member {} is not an array", name)));
    }
    given = true;
  }
  if (const auto& root = member(doc, backup_keys::kRootGroup); !root.is_null()) {
    // A record is an object, or its members in order (the readers take both).
    if (!root.is_object() && !root.is_array()) {
      return std::unexpected(DbError::invalid_operation("Backup member root_group is not a group"));
    }
    given = true;
  }
  if (!given) return std::unexpected(DbError::invalid_operation(std::string(kNoLibrary)));
  return {};
}

DbResult<void> check_keys(const RestoreContents& c) {
  if (c.root && !SharedGroups::is_shared_key(c.root->key) && !keys::is_root_group(c.root->key)) {
    return std::unexpected(misfit_key("Backup", "root group", c.root->key));
  }
  return check_record_keys("Backup", c.groups, c.snippets, c.files);
}


// The document as a tree, with the errors and log lines of every kind of
// document that a restore takes or refuses.
DbResult<RestoreContents> read_tree(std::string_view document) {
  auto doc = parse_document(document);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Anything but an object holds no library at all; restoring it would only
  // empty the library.
  if (!doc->is_object()) {
    return std::unexpected(DbError::invalid_operation("Backup document is not a JSON object"));
  }
  if (auto carried = check_library_members(*doc); !carried) return std::unexpected(std::move(carried.error()));
  RestoreContents out;
  if (const auto& value = member(*doc, backup_keys::kRootGroup); !value.is_null()) {
    auto read = Group::from_value(value);
    if (!read) return std::unexpected(DbError::serialization(read.error().text()));
    out.root = std::move(*read);
  }
  auto groups = read_record_list<Group>(*doc, backup_keys::kGroups);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto snippets = read_record_list<Snippet>(*doc, backup_keys::kSnippets);
  if (!snippets) return std::unexpected(std::move(snippets.error()));
  auto files = read_record_list<File>(*doc, backup_keys::kFiles);
  if (!files) return std::unexpected(std::move(files.error()));
  out.groups = std::move(*groups);
  out.snippets = std::move(*snippets);
  out.files = std::move(*files);
  if (auto fit = check_keys(out); !fit) return std::unexpected(std::move(fit.error()));

  // The clipboard history is replaced only by a document that carries one.
  out.clipboard.replace = member(*doc, backup_keys::kClipboardItems).is_array();
  out.clipboard.items = read_clipboard_items(*doc, "Failed to deserialize clipboard item");
  if (const auto& value = member(*doc, backup_keys::kClipboardConfig); !value.is_null()) {
    auto read = ClipboardConfig::from_value(value);
    if (read) {
      out.clipboard.config = std::move(*read);
    } else {
      orvane_utils::log::error(kRestoreTarget,
                               "[Backup] Failed to deserialize clipboard config: {}",
                               read.error().text());
    }
  }
  return out;
}

}  // namespace

DbResult<void> stage_delete_all(PendingWrites& w, const std::function<bool(std::string_view)>& keep) {
  Database& db = w.db();
  for (const auto prefix : kDeleteAllPrefixes) {
    auto keys = w.keys_with_prefix(prefix);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys) {
      if (!keep || !keep(key)) w.remove(key);
    }
  }
  const std::string root_key = keys::root_group(db.get_user_id());
  stage_record(w, root_key, new_root_group(root_key));
  return {};
}

DbResult<void> Backups::delete_all_data() {
  {
    std::lock_guard lock(db_state(this).library_mutex);
    PendingWrites w(whole(this));
    if (auto done = stage_delete_all(w); !done) return done;
    if (auto done = w.commit(); !done) return done;
  }
  return finish_change(whole(this), true);
}

namespace {

// What a restore calls just before its write commits, with what the write
// makes of the library; none for nothing.
using BeforeCommit = std::function<DbResult<void>(const RestoreChange&)>;

// The trigger list's readers on other threads, kept waiting from just
// before a restore commits until the list rebuilt from the new library is
// installed: keys typed meanwhile would otherwise be matched against the
// old library's list (its group prefixes over files that stay). The walks
// of the library cache (searches, listings, back-ups) wait from then until
// the cache is given the library committed: the restore's writes are not
// noted, so a walk in between read the new records beside what the cache
// kept of the old ones.
//
// The walks' lock is the one taken inside a store write (its map's resize
// lock held shared, LMDB's writer lock held); everywhere else it comes
// before the store's locks, as a snapshot takes it before its reader. That
// order cannot close a wait: a holder of the walks' lock only reads, never
// waits for the writer's lock, and takes the resize lock shared, which a
// restore's write holding it shared does not keep from it; a growth of the
// map after a full write, with the walks' lock still held here, waits only
// for readers that need nothing the restore holds (no snapshot can be open
// beside it, and library writes wait for the restore's library lock).
class HeldForRebuild {
 public:
  explicit HeldForRebuild(detail::DatabaseState& state)
      : hold_(state.trigger_hold), walks_(state.library_cache.mutex(), std::defer_lock) {}
  HeldForRebuild(const HeldForRebuild&) = delete;
  HeldForRebuild& operator=(const HeldForRebuild&) = delete;
  ~HeldForRebuild() {
    if (held_) release_own_rebuild(hold_);
  }
  // `before_commit`, then the holds, for the step right before the commit.
  BeforeCommit then_held(const BeforeCommit& before_commit) {
    return [this, before_commit](const RestoreChange& change) -> DbResult<void> {
      if (before_commit) {
        if (auto ready = before_commit(change); !ready) return ready;
      }
      held_ = held_ || hold_own_rebuild(hold_);
      if (!walks_.owns_lock()) walks_.lock();
      return {};
    };
  }
  // Once the library cache holds the library the restore committed.
  void cache_replaced() {
    if (walks_.owns_lock()) walks_.unlock();
  }

 private:
  detail::DatabaseState::TriggerHold& hold_;
  bool held_ = false;
  std::unique_lock<std::mutex> walks_;
};

// A document whose root is another account's, or whose records are some of
// another account's, would write over that library, which a restore leaves
// as it is: refused whole, before anything changes. Shared-namespace
// records are left out anyway.
DbResult<void> check_own_library(const OtherLibraries& kept, std::string_view root_key, const RestoreContents& c) {
  if (c.root && !SharedGroups::is_shared_key(c.root->key) && c.root->key != root_key) {
    return std::unexpected(DbError::invalid_operation(
        fmt::format("Backup holds the library of another account ({}); nothing was restored", c.root->key)));
  }
  return kept.refuse_theirs("restored", c.groups, c.snippets, c.files);
}

DbResult<void> apply_restore(Backups* self, DbResult<RestoreContents> read, HeldForRebuild& held,
                             const BeforeCommit& before_commit) {
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [root, groups, snippets, files, clipboard] = *read;

  {
    std::lock_guard lock(db_state(self).library_mutex);
    const std::string root_key = keys::root_group(whole(self).get_user_id());
    auto kept = OtherLibraries::read(*db_state(self).store, root_key);
    if (!kept) return std::unexpected(DbError::store(std::move(kept.error())));
    if (auto own = check_own_library(*kept, root_key, *read); !own) return own;
    PendingWrites w(whole(self));
    w.keep_committed();
    RestoreChange change;
    for (const auto prefix : {tvl_models::kGroupKeyPrefix, tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix}) {
      auto keys = w.keys_with_prefix(prefix);
      if (!keys) return std::unexpected(std::move(keys.error()));
      change.records_before += keys->size();
    }
    change.records_before -= kept->library_records();
    const auto keep = [&](std::string_view key) { return kept->keeps(key); };
    if (auto done = stage_delete_all(w, keep); !done) return done;
    // Each record is staged with its text, to be handed to the library
    // cache as the whole library, which would otherwise scan the store
    // and parse the whole library again from the texts just written for
    // the trigger rebuild.
    auto stage = [&]<class T>(T& record) {
      if (is_library_record_key(record.key)) ++change.records_after;
      auto shared = std::make_shared<const T>(std::move(record));
      w.put(shared->key, shared->serialize(), shared);
    };
    // The new root too, unless the document gives it.
    Group new_root = new_root_group(root_key);
    stage(new_root);
    if (root) {
      if (SharedGroups::is_shared_key(root->key)) {
        warn_restore_shared("root", root->key);
      } else {
        stage(*root);
      }
    }
    for (auto& g : groups) {
      if (keys::is_root_group(g.key)) continue;
      if (SharedGroups::is_shared_key(g.key)) {
        warn_restore_shared("group", g.key);
        continue;
      }
      stage(g);
    }
    for (auto& s : snippets) {
      if (SharedGroups::is_shared_key(s.key)) {
        warn_restore_shared("snippet", s.key);
        continue;
      }
      stage(s);
    }
    for (auto& f : files) {
      if (SharedGroups::is_shared_key(f.key)) {
        warn_restore_shared("file", f.key);
        continue;
      }
      stage(f);
    }
    // The shells of the records moved: several megabytes for a large
    // library, held through the writes for nothing.
    std::vector<Group>().swap(groups);
    std::vector<Snippet>().swap(snippets);
    std::vector<File>().swap(files);
    if (auto ready = held.then_held(before_commit)(change); !ready) return ready;
    auto committed = commit_with_clipboard(w, std::move(clipboard));
    if (!committed) return std::unexpected(std::move(committed.error()));
    auto [writes, records] = w.take_committed();
    std::vector<LibraryCache::Offered> offered;
    std::vector<std::string> others;
    offered.reserve(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].value && !std::holds_alternative<std::monostate>(records[i])) {
        offered.push_back({std::move(writes[i].key), std::move(*writes[i].value), std::move(records[i])});
      } else if (!LibraryCache::is_personal_key(writes[i].key)) {
        // Every personal record left is among those offered, with the
        // other accounts' libraries: the others were removed.
        others.push_back(std::move(writes[i].key));
      }
    }
    auto& cache = db_state(self).library_cache;
    cache.replace_personal(kept->with_offers(std::move(offered)));
    for (const auto& key : others) cache.note_write(key);
    held.cache_replaced();
  }
  unmap_old_pages(whole(self));
  return finish_change(whole(self), true);
}

// --- a restore written as it is read ---------------------------------------------

// What a restore written in one pass still has to do once its write
// transaction has committed.
struct StreamedWrite {
  // Every library record, once the document has read, in key order, each
  // with its text once written: the whole library as the write leaves it,
  // for the library cache.
  std::vector<LibraryCache::Offered> offered;
  // The shared-namespace records left out, by kind, in the order a tree
  // reading reports them: logged only once the write holds, since a
  // document read again as a tree reports them there.
  std::vector<std::pair<int, std::string>> skipped;
  // Clipboard entries refused for an id that is not UTF-8, logged likewise.
  std::vector<std::string> bad_ids;
  bool clipboard_replaced = false;
  // The history as the index takes it, in document order, which the index
  // keeps for items of one time: built from these rather than from the
  // records just written, which would all be read back and parsed again.
  std::vector<ClipboardIndex::Document> clipboard_items;
  // Whether every item's record reads back as it was written, so that
  // `clipboard_items` is what the store now holds; else the index is built
  // from the store, in the order of their ids.
  bool items_read_back = true;
};

constexpr std::string_view kSkippedKinds[] = {"root", "group", "snippet", "file"};

// The room a restore's write is given before it starts, beyond every page
// the store holds already (the old library's stay until the commit): its
// records are the document's but for the indentation, with the keys of the
// clipboard's tables beside them, on pages a little over half full, or on
// pages of their own when large.
constexpr std::size_t kRoomPerDocumentByte = 4;
constexpr std::size_t kRoomBeyond = std::size_t{16} << 20;
// What a restore whose document is gone fails with if its write must run
// again all the same.
constexpr std::string_view kOutOfRoom =
    "the library needs more room in the store than was made for it; nothing was restored";
// What a restore fails with when the text it had given back must be read
// again, which the caller does with a copy of it.
constexpr std::string_view kReadAgain = "the document is to be read again from a copy";
constexpr std::string_view kNotTheSameText =
    "Backup document read again is not the one first read; nothing was restored";

// How many of the old library's records the walk that removes them passes
// between two give-backs of the store's pages it read: a megabyte or two
// of a library of common records.
constexpr std::size_t kWalkedBetweenGiveBacks = 1024;

// From this size on a document laid out as this program writes it is read
// in pieces of about `kPieceRun` bytes of records each: small enough that the
// reader keeps its buffers from piece to piece.
constexpr std::size_t kReadInPiecesFrom = std::size_t{256} << 10;
constexpr std::size_t kPieceRun = std::size_t{32} << 10;
// A document with a larger member than this outside those lists (a long
// clipboard history) is read whole: that member read alone would be copied
// once more beside the document.
constexpr std::size_t kLargestWholePiece = std::size_t{1} << 20;
// The lists of records read a run of elements at a time.
constexpr std::string_view kRecordLists[] = {backup_keys::kGroups, backup_keys::kSnippets, backup_keys::kFiles};

// Reads `pieces` through `read`, the reader of a whole document, as it
// reads the whole (`json::document_pieces::cut`): each member in braces,
// each run of a list's elements as that list alone, whose key the run
// before it noted as seen (`seen`, the members read so far) taken back
// first.
//
// `behind`, when set, is told of each piece read, whose text is not read
// again unless the whole is.
template <class Read>
json::Result<void> read_in_pieces(const std::vector<json::document_pieces::Member>& pieces, Read& read,
                                  std::vector<std::string>& seen, detail::PagesBehind* behind) {
  const auto passed = [&](std::string_view text) {
    if (behind != nullptr) behind->passed(text.data() + text.size());
  };
  std::string framed;
  for (const auto& member : pieces) {
    if (member.list.empty()) {
      framed.assign(1, '{');
      framed += member.text;
      framed += '}';
      if (auto done = json::detail::read_text(framed, read); !done) return done;
      passed(member.text);
      continue;
    }
    for (std::size_t i = 0; i < member.runs.size(); ++i) {
      if (i > 0) {
        if (seen.empty() || seen.back() != member.list) return std::unexpected(uncommon());
        seen.pop_back();
      }
      framed.assign("{\"");
      framed += member.list;
      framed += "\":[";
      framed += member.runs[i];
      framed += "]}";
      if (auto done = json::detail::read_text(framed, read); !done) return done;
      passed(member.runs[i]);
    }
  }
  return {};
}

template <class T, class Each>
json::Result<void> read_each(json::Reader& r, Each&& each) {
  if (auto entered = r.enter_array("a sequence"); !entered) return entered;
  for (;;) {
    auto next = r.next_element();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return {};
    T element{};
    if (auto read = json::Codec<T>::read(r, element); !read) return read;
    if (auto taken = each(element); !taken) return taken;
  }
}

// The document read in one pass into one write transaction of the store,
// each clipboard entry written as it is read, so that the history, most of
// a large document, is never held decoded or as texts beside the document:
// that took several times the document's size. Only what the search index
// keeps of each entry is held, for the index to be built from once the
// write commits, instead of from the records read back. The library records follow
// in key order once the whole document has read. The transaction commits only
// once the whole document has read; anything that fails aborts it, leaving
// the store as it was. None, with nothing written, for a document to be
// read as a tree instead: one this program does not write (a member given
// twice or of another kind than it writes, a record or clipboard entry
// that does not read), which the tree reads with the errors, the log lines
// and the leniency restores have always had, and one with a misfit key,
// whose error the tree reading gives in its own order.
//
// `release`, when set, frees the document: it is called once the document
// has read, before the library's records are written and the write
// commits, where the pages of the open write are held too. The map is first
// given room for all the write may take, since a write the map cannot hold
// runs again from the start, which needs the document; should it still run
// out, the restore fails with nothing written.
//
// `before_commit`, when set, is called once, after the last write, and the
// write commits only when it succeeds; else the restore fails with its error.
//
// A large document laid out as this program writes it is read in small
// pieces (`document_pieces`), so that the parser's index of the whole text
// is never held beside it and the records read; where a piece does not
// read, that write is given up and the document read whole instead, which
// alone tells a document that does not read from a cut that was wrong.
//
// `behind`, when set, gives back the pages of the pieces read. Once one is
// given back, whatever would read the document again (the whole after a
// piece that does not read, a write run again, the tree reading) ends the
// write instead, nothing written, with `behind` asked to read again: the
// caller then restores a copy of the text.
template <class Text>
std::optional<DbResult<StreamedWrite>> write_streamed_from(Database& db, const Text& document,
                                                           const std::function<void()>& release,
                                                           const BeforeCommit& before_commit,
                                                           detail::PagesBehind* behind) {
  auto& state = detail_state(db);
  const std::string root_key = keys::root_group(db.get_user_id());
  auto kept = OtherLibraries::read(*state.store, root_key);
  if (!kept) return DbResult<StreamedWrite>(std::unexpected(DbError::store(std::move(kept.error()))));
  bool may_release = false;
  if (release) {
    auto room = state.store->make_room(kRoomPerDocumentByte * document.size() + kRoomBeyond);
    if (!room)
      orvane_utils::log::warn(
          kRestoreTarget, "[Backup] Could not grow the store before a restore: {}", room.error());
    may_release = room.has_value();
  }
  bool released = false;
  std::string_view whole_text;
  if constexpr (std::is_same_v<Text, json::PaddedText>) {
    whole_text = document.view();
  } else {
    whole_text = document;
  }
  std::optional<std::vector<json::document_pieces::Member>> pieces;
  if (whole_text.size() >= kReadInPiecesFrom) {
    pieces = json::document_pieces::cut(whole_text, kPieceRun, kRecordLists, kLargestWholePiece);
  }
  // Whether the pieces did not read, and the document is to be read whole.
  bool read_whole = false;
  // Kept, for a write that runs again once the map has grown.
  std::optional<DbResult<void>> ready;
  // The old history's words, freed on another thread while the new
  // history is read: freeing them took a tenth of a large restore.
  std::future<void> clearing;
  const auto cleared = [&] {
    if (clearing.valid()) clearing.get();
  };
  StreamedWrite out;
  bool as_tree = false;
  // Whether a run withdrew the index, which must then be built again,
  // whatever became of the runs after it.
  bool withdrawn = false;
  const auto given_back = [&] {
    if (behind == nullptr || !behind->any()) return false;
    behind->read_again();
    return true;
  };
  const auto write = [&](Store::Batch& batch) -> Store::Result<void> {
    if (released) return std::unexpected(Store::Error(kOutOfRoom));
    if (given_back()) return std::unexpected(Store::Error(kReadAgain));
    // Run again from the start when the map had to grow.
    cleared();
    out = StreamedWrite{};
    as_tree = false;
    std::optional<Store::Error> store_error;
    auto stored = [&](Store::Result<void> step) -> json::Result<void> {
      if (step) return {};
      store_error = std::move(step.error());
      return std::unexpected(uncommon());
    };
    // Library records are held for the library cache anyway, so they are
    // written last, in key order: a tree takes keys in
    // order much faster, and on fewer pages, than in the walk order of the
    // document, whose keys are random.
    // Their texts are made only as they are written, after the document
    // has gone: held from the start, they were held beside the whole
    // document at once. For the same reason the records are held alone
    // while the document is read, and each is offered with a copy of its
    // key only once it has gone: a key and two strings more for every
    // record beside the document were about a tenth of the restore's peak.
    std::vector<StagedRecord> records_read;
    // Whether the document gave the root group the restore writes anew.
    bool root_given = false;
    // Whether it holds a library at all: else the tree reading refuses it.
    bool library_given = false;
    auto hold_record = [&]<class T>(T& record) -> json::Result<void> {
      records_read.emplace_back(std::make_shared<const T>(std::move(record)));
      return {};
    };
    // A record of its own kind is written; a shared one is left out; any
    // other key, another account's root or one of that account's records
    // sends the document to the tree reading, which refuses it.
    auto take = [&]<class T>(T& record, int kind, bool fits) -> json::Result<void> {
      if (SharedGroups::is_shared_key(record.key)) {
        out.skipped.emplace_back(kind, std::move(record.key));
        return {};
      }
      if (!fits || kept->holds(record.key) || (kind == 0 && record.key != root_key)) {
        return std::unexpected(uncommon());
      }
      return hold_record(record);
    };
    // Each content's entry, naming the first item that holds it, is
    // written last, in key order, as the library records are: their keys
    // are digests, as random as keys come. Held as the digest's bits and
    // the place of the item among `out.clipboard_items`, which keeps its
    // id: the keys and ids as texts were a few megabytes of small strings
    // held through the whole read, when the document is held too.
    std::vector<NamedContent> named;
    auto take_item = [&](ClipboardItem& item) -> json::Result<void> {
      if (to_valid_utf8(item.id) != item.id) {
        out.bad_ids.push_back(to_valid_utf8(item.id));
        return {};
      }
      item.hash = tvl_models::clipboard::compute_hash(item.value);
      const auto bits = digest_bits(item.hash);
      if (!bits) return std::unexpected(uncommon());
      if (auto put = stored(clipboard_order::put(batch, prefixed(tvl_models::kClipboardKeyPrefix, item.id),
                                                 item.serialize(), item));
          !put) {
        return put;
      }
      named.push_back({*bits, static_cast<std::uint32_t>(out.clipboard_items.size())});
      out.items_read_back = out.items_read_back && ClipboardItem::time_reads_back(item.create_time);
      const bool text = item.group == tvl_models::ClipboardGroup::kText;
      out.clipboard_items.push_back({std::move(item.id), text ? std::move(item.search) : std::string(),
                                     std::move(item.note), std::string(tvl_models::to_string(item.group)),
                                     item.favorite, item.create_time});
      return {};
    };

    std::vector<std::string> seen;
    auto read = [&](json::Reader& r) -> json::Result<void> {
      if (auto entered = r.enter_object("an object"); !entered) return entered;
      for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        const std::string_view name = **key;
        if (std::ranges::find(seen, name) != seen.end()) return std::unexpected(uncommon());
        seen.emplace_back(name);
        auto kind = r.peek();
        if (!kind) return std::unexpected(std::move(kind.error()));
        const bool list = *kind == json::ValueKind::kArray;
        const bool object = *kind == json::ValueKind::kObject;
        const bool null = *kind == json::ValueKind::kNull;
        json::Result<void> done;
        if ((name == backup_keys::kGroups || name == backup_keys::kSnippets || name == backup_keys::kFiles) && list) {
          library_given = true;
        }
        if (name == backup_keys::kGroups && list) {
          done = read_each<Group>(r, [&](Group& g) -> json::Result<void> {
            if (keys::is_root_group(g.key)) return {};
            return take(g, 1, keys::is_group(g.key));
          });
        } else if (name == backup_keys::kSnippets && list) {
          done = read_each<Snippet>(r, [&](Snippet& s) { return take(s, 2, keys::is_snippet(s.key)); });
        } else if (name == backup_keys::kFiles && list) {
          done = read_each<File>(r, [&](File& f) { return take(f, 3, keys::is_file(f.key)); });
        } else if (name == backup_keys::kRootGroup && (object || null)) {
          std::optional<Group> root;
          done = json::Codec<std::optional<Group>>::read(r, root);
          if (done && root) {
            library_given = true;
            root_given = root_given || root->key == root_key;
            done = take(*root, 0, keys::is_root_group(root->key));
          }
        } else if (name == backup_keys::kClipboardItems && list) {
          out.clipboard_replaced = true;
          // The old history's words go now rather than after the write,
          // where they were held beside the write's pages and then beside
          // the new history's words. Until the index is built again, the
          // history's readers read the store, which holds the old history
          // until the write commits, rather than an emptied index.
          state.clipboard_index.withdraw();
          withdrawn = true;
          clearing = std::async(std::launch::async, [&index = state.clipboard_index] { (void)index.clear(); });
          done = read_each<ClipboardItem>(r, take_item);
          // Nor the old history's pages, read to write over them, beside
          // the library's records read next.
          if (done) unmap_old_pages(db);
        } else if (name == backup_keys::kClipboardConfig && (object || null)) {
          std::optional<ClipboardConfig> config;
          done = json::Codec<std::optional<ClipboardConfig>>::read(r, config);
          if (done && config) done = stored(batch.put(tvl_models::kClipboardConfigKey, config->serialize()));
        } else if (name == backup_keys::kGroups || name == backup_keys::kSnippets || name == backup_keys::kFiles ||
                   name == backup_keys::kRootGroup || name == backup_keys::kClipboardItems ||
                   name == backup_keys::kClipboardConfig) {
          return std::unexpected(uncommon());
        } else {
          // Read as the tree read it, under the same bound of nesting.
          nlohmann::json ignored;
          done = json::Codec<nlohmann::json>::read(r, ignored);
        }
        if (!done) return done;
      }
    };
    bool read_through = false;
    if (pieces) {
      read_through = read_in_pieces(*pieces, read, seen, behind).has_value();
      if (!read_through && !store_error) {
        if (given_back()) return std::unexpected(Store::Error(kReadAgain));
        read_whole = true;
        return std::unexpected(Store::Error("read whole"));
      }
    } else {
      read_through = json::detail::read_text(document, read).has_value();
    }
    if (read_through && library_given) {
      if (may_release) {
        release();
        released = true;
      }
      // What the document does not hold again goes, by the keys exactly as
      // stored, so that none is missed for not being UTF-8; a key it holds
      // again is written over in place, where removing it first and
      // inserting it again cost the tree twice the work.
      if (out.clipboard_replaced) {
        std::vector<std::string_view> ids;
        ids.reserve(out.clipboard_items.size());
        for (const auto& item : out.clipboard_items) ids.emplace_back(item.id);
        std::ranges::sort(ids);
        auto items = batch.remove_prefix(tvl_models::kClipboardKeyPrefix, [&](std::string_view key) {
          return std::ranges::binary_search(ids, key.substr(tvl_models::kClipboardKeyPrefix.size()));
        });
        if (!items) return items;
        std::vector<std::string_view>().swap(ids);
        // Of one content, the first item the document gives.
        std::ranges::sort(named, [](const NamedContent& a, const NamedContent& b) {
          return a.bits != b.bits ? a.bits < b.bits : a.item < b.item;
        });
        auto hashes = batch.remove_prefix(tvl_models::kClipboardHashKeyPrefix, [&](std::string_view key) {
          const auto bits = digest_bits(key.substr(tvl_models::kClipboardHashKeyPrefix.size()));
          return bits && std::ranges::binary_search(named, *bits, {}, &NamedContent::bits);
        });
        if (!hashes) return hashes;
        for (std::size_t i = 0; i < named.size(); ++i) {
          if (i > 0 && named[i].bits == named[i - 1].bits) continue;
          const std::string key = prefixed(tvl_models::kClipboardHashKeyPrefix, digest_text(named[i].bits));
          if (auto put = batch.put(key, out.clipboard_items[named[i].item].id); !put) return put;
        }
      }
      // The new root is one of the records the library is made of, unless
      // the document gave it.
      if (!root_given) records_read.emplace_back(std::make_shared<const Group>(new_root_group(root_key)));
      out.offered.reserve(records_read.size());
      for (auto& record : records_read)
        out.offered.push_back({record_key(record), std::string(), std::move(record)});
      std::vector<StagedRecord>().swap(records_read);
      in_key_order(out.offered);
      const auto offered_key = [](const LibraryCache::Offered& o) { return std::string_view(o.key); };
      RestoreChange change;
      for (const auto& record : out.offered) {
        if (is_library_record_key(record.key)) ++change.records_after;
      }
      for (const auto prefix : kDeleteAllPrefixes) {
        // The store's keys come in ascending order, as the records are, so
        // each is looked for from where the last was found rather than by
        // a search of every record.
        std::size_t next = 0;
        bool placed = false;
        std::size_t walked = 0;
        auto removed = batch.remove_prefix(prefix, [&](std::string_view key) {
          // The pages walked past go as the walk goes (the key reads the
          // same from the file's cache).
          if (++walked % kWalkedBetweenGiveBacks == 0) give_back_read_pages(batch);
          if (key == root_key || kept->keeps(key)) return true;
          if (is_library_record_key(key)) ++change.records_before;
          if (!placed || (next > 0 && key < std::string_view(out.offered[next - 1].key))) {
            next = static_cast<std::size_t>(std::ranges::lower_bound(out.offered, key, {}, offered_key) -
                                            out.offered.begin());
            placed = true;
          }
          while (next < out.offered.size() && std::string_view(out.offered[next].key) < key) ++next;
          return next < out.offered.size() && out.offered[next].key == key;
        });
        if (!removed) return removed;
      }
      // The puts read again only the pages they write over.
      give_back_read_pages(batch);
      if (auto put = put_records(batch, out.offered); !put) return put;
      if (before_commit) {
        if (!ready) ready = before_commit(change);
        if (!*ready) return std::unexpected(Store::Error(ready->error().text()));
      }
      return {};
    }
    if (store_error) return std::unexpected(std::move(*store_error));
    if (given_back()) return std::unexpected(Store::Error(kReadAgain));
    as_tree = true;
    return std::unexpected(Store::Error("read as a tree"));
  };
  auto written = state.store->write(write);
  if (read_whole) {
    // Nothing of the pieces' write stays: the whole document's starts anew.
    pieces.reset();
    written = state.store->write(write);
  }
  cleared();
  if (!written && withdrawn) {
    // The history stays as it was, and so must its index.
    if (auto rebuilt = state.clipboard_index.rebuild(db); !rebuilt) {
      orvane_utils::log::error(kRestoreTarget, "[Clipboard] Failed to rebuild index: {}",
                               rebuilt.error().text());
    }
  }
  if (as_tree) return std::nullopt;
  if (ready && !*ready) return DbResult<StreamedWrite>(std::unexpected(std::move(ready->error())));
  if (!written) return DbResult<StreamedWrite>(std::unexpected(DbError::store(std::move(written.error()))));
  out.offered = kept->with_offers(std::move(out.offered));
  return DbResult<StreamedWrite>(std::move(out));
}

template <class Text>
std::optional<DbResult<StreamedWrite>> write_streamed(Database& db, const Text& document,
                                                      const std::function<void()>& release,
                                                      const BeforeCommit& before_commit, detail::PagesBehind* behind) {
  if constexpr (std::is_same_v<Text, json::PaddedText>) {
    // The mark comes before the text's layout: only the plain reading can
    // start after it.
    if (document.view().starts_with("\xEF\xBB\xBF")) {
      return write_streamed(db, document.view(), release, before_commit, behind);
    }
    return write_streamed_from(db, document, release, before_commit, behind);
  } else {
    std::string_view text = document;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return write_streamed_from(db, text, release, before_commit, behind);
  }
}

// Hands what a committed streamed restore wrote to the library cache: the
// whole library, every other record of it removed.
void finish_streamed(Database& db, StreamedWrite written) {
  auto& state = detail_state(db);
  std::ranges::stable_sort(written.skipped, {}, &std::pair<int, std::string>::first);
  for (const auto& [kind, key] : written.skipped) {
    warn_restore_shared(kSkippedKinds[kind], key);
  }
  for (const auto& id : written.bad_ids) {
    orvane_utils::log::error(
        kRestoreTarget,
        "[Backup] Failed to restore clipboard item {}: clipboard item id is not valid UTF-8", id);
  }
  state.count_write();
  state.library_cache.replace_personal(std::move(written.offered));
}

// The restore of `document`, written as it is read where it can be, with
// `release`, when set, called once the document is no longer read, and
// `before_commit`, when set, before the write commits. With `behind`, the
// pages of the pieces read are given back; a restore that must then read
// the text again fails, nothing changed, with `behind` asked to.
template <class Text>
DbResult<void> restore_document(Backups* self, const Text& document, const std::function<void()>& release,
                                const BeforeCommit& before_commit = {}, detail::PagesBehind* behind = nullptr) {
  Database& db = whole(self);
  auto& state = db_state(self);
  // The library read next replaces the one the cache keeps parsed.
  state.library_cache.release_personal_records();
  HeldForRebuild held(state);
  bool written = false;
  {
    std::lock_guard library(state.library_mutex);
    std::lock_guard clipboard(state.clipboard_mutex);
    auto streamed = write_streamed(db, document, release, held.then_held(before_commit), behind);
    if (streamed) {
      if (!*streamed) return std::unexpected(std::move(streamed->error()));
      if (release) release();
      const bool replaced = (*streamed)->clipboard_replaced;
      const bool read_back = (*streamed)->items_read_back;
      auto items = std::move((*streamed)->clipboard_items);
      finish_streamed(db, std::move(**streamed));
      held.cache_replaced();
      if (replaced && read_back) {
        state.clipboard_index.rebuild_from(std::move(items));
      } else if (replaced) {
        std::vector<std::string> order;
        order.reserve(items.size());
        for (auto& item : items) order.push_back(std::move(item.id));
        std::vector<ClipboardIndex::Document>().swap(items);
        ClipboardIndex::BuildSteps steps;
        steps.given_order = &order;
        if (auto rebuilt = state.clipboard_index.rebuild(db, steps); !rebuilt) {
          orvane_utils::log::error(kRestoreTarget, "[Clipboard] Failed to rebuild index: {}",
                                   rebuilt.error().text());
        }
      }
      written = true;
    }
  }
  if (written) {
    unmap_old_pages(db);
    return finish_change(db, true);
  }
  if (behind != nullptr && behind->asked_again()) return std::unexpected(DbError::store(std::string(kReadAgain)));
  // Nothing was written: the document is read whole as a tree, checked and
  // then staged as one batch.
  std::string_view text;
  if constexpr (std::is_same_v<Text, json::PaddedText>) {
    text = document.view();
  } else {
    text = document;
  }
  auto read = read_tree(text);
  if (release) release();
  return apply_restore(self, std::move(read), held, before_commit);
}

}  // namespace

DbResult<void> Backups::restore(std::string_view document) {
  return restore_document(this, document, {});
}

DbResult<void> Backups::restore(tvl_models::json::PaddedText&& document) {
  // Not held through what follows the write, as below.
  return restore_document(this, document, [&] { document = tvl_models::json::PaddedText(); });
}

DbResult<void> Backups::restore(tvl_models::json::PaddedText&& document,
                                const std::function<DbResult<void>(const RestoreChange&)>& before_commit) {
  return restore_document(this, document, [&] { document = tvl_models::json::PaddedText(); }, before_commit);
}

DbResult<void> Backups::restore(tvl_models::json::PaddedText&& document,
                                const std::function<DbResult<void>(const RestoreChange&)>& before_commit,
                                const std::function<DbResult<tvl_models::json::PaddedText>()>& again) {
  if (!again) return restore(std::move(document), before_commit);
  // Asked once, whichever reading gets that far: the same text makes the
  // same change of the same library.
  std::optional<DbResult<void>> ready;
  BeforeCommit once;
  if (before_commit) {
    once = [&](const RestoreChange& change) -> DbResult<void> {
      if (!ready) ready = before_commit(change);
      return *ready;
    };
  }
  const auto release = [&] { document = tvl_models::json::PaddedText(); };
  XXH128_hash_t first{};
  std::size_t size = 0;
  {
    detail::PagesBehind behind(document.view());
    auto done = restore_document(this, document, release, once, &behind);
    if (!behind.asked_again()) return done;
    first = behind.whole_digest();
    size = document.size();
  }
  // Let go of before the copy comes: the two are never held at once.
  release();
  auto copy = again();
  if (!copy) return std::unexpected(std::move(copy.error()));
  if (copy->size() != size || !XXH128_isEqual(detail::PagesBehind::digest_of(copy->view()), first)) {
    return std::unexpected(DbError::invalid_operation(std::string(kNotTheSameText)));
  }
  return restore_document(this, *copy, [&] { *copy = tvl_models::json::PaddedText(); }, once);
}

DbResult<void> Backups::restore(std::string&& document) {
  // Not held through what follows the write: a large library's text is as
  // large as its records.
  return restore_document(this, std::string_view(document), [&] { std::string().swap(document); });
}

}  // namespace tvl_db
