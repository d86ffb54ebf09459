// The backup document: the current account's library, its settings and, on
// request, the clipboard history, as one pretty-printed JSON object whose
// objects keep their keys in byte order.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "backup_document.h"
#include "database_state.h"
#include "database_steps.h"
#include "library_snapshot.h"
#include "orvane_utils/log.h"
#include "share_out.h"
#include "tree_walk.h"
#include "tvl_db/backup_file.h"
#include "tvl_models/json/writer.h"

namespace tvl_db {
namespace {

constexpr std::string_view kBackupTarget = "tvl_db::backup";

// The spaces a level of the document is indented by.
constexpr unsigned kIndent = 2;

// From this many cores on, an upload's document is written on three
// threads: below, the third only takes the server's and the hasher's turn.
constexpr std::size_t kHelpedFromCores = 4;

// The records of the library, shared rather than copied: a document is
// written from them after the snapshot is gone. Groups are those the
// snapshot keeps; a snippet or file is kept parsed only as long as the
// document needs it, unless a walk kept it already: a back-up of a large
// library left every record of it parsed in the cache, contents and all.
// Stored texts copied out of the store's map for as long as a document
// takes to write, in blocks that never move: the snapshot they were read in
// is gone by then, and an upload may take long.
class KeptTexts {
 public:
  std::string_view keep(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      blocks_.emplace_back().reserve(std::max(kBlock, text.size()));
    }
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block.append(text);
    return std::string_view(block).substr(at);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{4} << 20;
  std::vector<std::string> blocks_;
};

// A snippet or file of the document: the record a reader keeps parsed, or
// else its key and stored text (in `LibraryLists::texts`), written from the
// text where the writer would write it the same and read into its record
// only where not: reading every record of a large library into strings and
// lists and freeing them again took half of an upload.
template <class T>
struct Listed {
  std::shared_ptr<const T> record;
  std::string_view key;
  std::string_view text;
};

struct LibraryLists {
  std::vector<std::shared_ptr<const Group>> groups;
  std::vector<Listed<Snippet>> snippets;
  std::vector<Listed<File>> files;
  KeptTexts texts;
};

// The files of a walk handed, a batch at a time in walk order, to a writer
// that writes them while the walk goes on, and to a helper, where there is
// one, that writes batches apart for the writer to put in their place: on
// four cores the writer alone was the slower half of the walk, and the
// server waited on it. The walk never waits for either; a writer that
// stops tells the walk, which then ends.
class FilesListed {
 public:
  using Writer = tvl_models::json::IndentedTextWriter;
  static constexpr std::size_t kBatch = 256;
  // The most bytes written apart and not yet in place.
  static constexpr std::size_t kMostAhead = std::size_t{12} << 20;

  // The walk's side: takes `batch`, leaving it empty; false once the
  // writer stopped.
  bool take(std::vector<Listed<File>>& batch) {
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return false;
      if (!batch.empty()) batches_.push_back({std::move(batch)});
    }
    batch.clear();
    changed_.notify_all();
    return true;
  }
  // The walk's side: no more batches, however it ended.
  void done() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }
  // The writer's side: every batch written in walk order, in place or put
  // in place as the helper wrote it, then moved to `kept`.
  void write(Writer& w, const Database& db, std::vector<Listed<File>>& kept);
  // The helper's side: writes batches apart, where their list lies at
  // `at`, until the walk is done and every batch taken, or the writer
  // stopped.
  void help(const Database& db, unsigned indent, Writer::Apart at);
  // The texts the walk's records are written from, kept here rather than
  // with the walk's lists: a walk that fails frees its lists at once,
  // while the writer, and a helper, may still write the batches it listed.
  KeptTexts& texts() { return texts_; }
  // The writer's side: it takes no more.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Batch {
    std::vector<Listed<File>> files;
    bool written = false;
    Writer::Elements elements;
    std::exception_ptr failed;
  };
  // Batch `n` of the walk, once listed and until put in place.
  Batch& batch(std::size_t n) { return batches_[n - first_]; }

  KeptTexts texts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The batches not yet put in place, the first of them the walk's
  // `first_`th (a deque's elements stay where they are as it grows).
  std::deque<Batch> batches_;
  std::size_t first_ = 0;
  // The next batch not yet taken.
  std::size_t next_ = 0;
  std::size_t ahead_ = 0;
  bool done_ = false;
  bool stopped_ = false;
};

// The snippets of a document written in runs, in order, by whichever
// thread comes to the next run first: the document's writer writes its
// runs in place; the caller, its walk over, and the files' helper, if any,
// write theirs apart, and the writer puts those in their place as it comes
// to them. Written by the writer alone, the snippets were half of what it
// had left to do once the walk ended, with the caller waiting.
class SnippetRuns {
 public:
  using Writer = tvl_models::json::IndentedTextWriter;
  static constexpr std::size_t kRun = 256;
  // The most bytes written apart and not yet in place: the caller starts
  // while the writer still writes the files and the groups, and what it
  // runs ahead by is held.
  static constexpr std::size_t kMostAhead = std::size_t{12} << 20;

  // The caller's side: the snippets, once walked, and where their list
  // lies in the document. They stay where they are until the writing ends
  // (moving their vector keeps them in place).
  void open(std::span<const Listed<Snippet>> snippets, Writer::Apart at) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    snippets_ = snippets;
    at_ = at;
    runs_.resize((snippets.size() + kRun - 1) / kRun);
    opened_ = true;
  }
  // A helper's side: writes runs apart until none is left or the writer
  // took no more; returns at once where the runs were not opened.
  void help(const Database& db, unsigned indent);
  // The writer's side: every snippet in its place, in order.
  void write(Writer& w, const Database& db, const std::vector<Listed<Snippet>>& snippets);
  // The writer's side, however its writing ends: no run is taken any more.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 private:
  struct Run {
    Writer::Elements written;
    std::exception_ptr failed;
    bool done = false;
  };
  std::span<const Listed<Snippet>> run_of(std::size_t r) const {
    return snippets_.subspan(r * kRun, std::min(kRun, snippets_.size() - r * kRun));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::span<const Listed<Snippet>> snippets_;
  Writer::Apart at_;
  std::vector<Run> runs_;
  // The next run not yet taken.
  std::size_t next_ = 0;
  std::size_t ahead_ = 0;
  bool opened_ = false;
  bool closed_ = false;
};

// A record of the snapshot, or the error that ends the walk; an absent
// record and one left out as unreadable are both none.
template <class T>
DbResult<std::shared_ptr<const T>> shared_or_skipped(const LibrarySnapshot& source, std::string_view key) {
  auto read = source.shared_unkept<T>(key);
  if (!read && skip_unreadable(source, key, read.error())) return std::shared_ptr<const T>{};
  return read;
}

// Depth first from the root, each group before its contents, children in
// order. Only ordinary groups and snippets are followed, so shared copies
// never enter a document; a file listed twice is written twice. A record
// that does not read is left out (and logged): refusing the back-up would
// leave the rest of the library without one for as long as it stays.
// `from_texts`: the snippets and files as their stored texts where no
// reader keeps them parsed (`Listed`); a snippet's list of files is read
// from its summary, and one whose summary does not read is read whole, as
// without, to be left out.
// `feed`: the files handed to it as they are listed instead of kept in
// the lists.
DbResult<LibraryLists> walk_library(const LibrarySnapshot& source, Group root, bool from_texts,
                                    FilesListed* feed = nullptr) {
  LibraryLists lists;
  KeptTexts& texts = feed != nullptr ? feed->texts() : lists.texts;
  const auto hand_over = [&](std::size_t at_least) -> DbResult<void> {
    if (feed == nullptr || lists.files.size() < at_least) return {};
    if (feed->take(lists.files)) return {};
    return std::unexpected(DbError::invalid_operation("Backup stopped by its reader"));
  };
  std::string scratch;
  Snippet summary;
  // The files of the snippets listed from their texts, looked up a few
  // dozen at a time, what each look-up waits on asked for first for all of
  // them: looked up one by one as each snippet was read, each file waited
  // on memory three times (its slot, its row, its key), a fifth of the walk.
  // Listed in order before any file listed otherwise, and at the end.
  std::vector<std::string> pending;
  std::size_t pending_count = 0;
  const auto list_pending = [&]() -> DbResult<void> {
    const auto keys = std::span<const std::string>(pending).first(pending_count);
    pending_count = 0;
    if (keys.empty()) return {};
    source.ask_for_records(keys);
    for (const auto& file_key : keys) {
      auto file = source.kept_or_text<File>(file_key, scratch);
      if (!file) return std::unexpected(std::move(file.error()));
      if (file->kept) {
        lists.files.push_back({std::move(file->kept), {}, {}});
      } else if (file->text) {
        lists.files.push_back({nullptr, texts.keep(file_key), texts.keep(*file->text)});
      }
    }
    return {};
  };
  // The snippet under `child` listed with its files from its stored text;
  // false where it is to be read whole.
  const auto listed_from_text = [&](const std::string& child) -> DbResult<bool> {
    auto held = source.kept_or_text<Snippet>(child, scratch);
    if (!held) return std::unexpected(std::move(held.error()));
    if (held->kept || !held->text || !Snippet::summary_from_json_into(*held->text, summary)) return false;
    lists.snippets.push_back({nullptr, texts.keep(child), texts.keep(*held->text)});
    for (const auto& file_key : summary.files) {
      // The keys' rooms kept from one batch to the next.
      if (pending_count == pending.size()) pending.emplace_back();
      pending[pending_count++].assign(file_key);
      if (pending_count == LibrarySnapshot::kMostAskedFor) {
        if (auto listed = list_pending(); !listed) return std::unexpected(std::move(listed.error()));
      }
    }
    return true;
  };
  auto done = walk_tree(
      source, std::move(root), [](std::string_view key) { return keys::is_group(key); },
      [&](const Group& g) -> DbResult<void> {
        if (!keys::is_root_group(g.key)) lists.groups.push_back(std::make_shared<const Group>(g));
        source.ask_for_records(g.children);
        return {};
      },
      [&](const Group& parent, const std::string& child) -> DbResult<void> {
        // The children after the first few asked for ahead as the walk
        // comes to them: the walk hands each child as it lies in its
        // parent's list.
        const std::vector<std::string>& children = parent.children;
        const std::less<const std::string*> before;
        if (!children.empty() && !before(&child, children.data()) && before(&child, children.data() + children.size())) {
          const auto at = static_cast<std::size_t>(&child - children.data());
          constexpr std::size_t kAhead = LibrarySnapshot::kMostAskedFor;
          if (at % kAhead == 0 && at + kAhead < children.size()) {
            source.ask_for_records(std::span(children).subspan(at + kAhead));
          }
        }
        if (!keys::is_snippet(child)) return {};
        if (from_texts) {
          auto listed = listed_from_text(child);
          if (!listed) return std::unexpected(std::move(listed.error()));
          if (*listed) return hand_over(FilesListed::kBatch);
        }
        if (auto listed = list_pending(); !listed) return std::unexpected(std::move(listed.error()));
        auto snippet = shared_or_skipped<Snippet>(source, child);
        if (!snippet) return std::unexpected(std::move(snippet.error()));
        if (!*snippet) return {};
        for (const auto& file_key : (*snippet)->files) {
          auto file = shared_or_skipped<File>(source, file_key);
          if (!file) return std::unexpected(std::move(file.error()));
          if (*file) lists.files.push_back({std::move(*file), {}, {}});
        }
        lists.snippets.push_back({std::move(*snippet), {}, {}});
        return hand_over(FilesListed::kBatch);
      });
  if (!done) return std::unexpected(std::move(done.error()));
  if (auto listed = list_pending(); !listed) return std::unexpected(std::move(listed.error()));
  if (auto last = hand_over(0); !last) return std::unexpected(std::move(last.error()));
  return lists;
}

// False where the record is left out: its text does not read (logged, as
// any walk leaves such a record out).
template <class T>
bool write_listed(tvl_models::json::IndentedTextWriter& w, const Database& db, const Listed<T>& listed) {
  if (listed.record) {
    write_json(w, *listed.record);
    return true;
  }
  if (T::write_stored(w, listed.text)) return true;
  auto read = T::from_json(listed.text);
  if (!read) {
    note_unreadable_record(db, listed.key);
    return false;
  }
  write_json(w, *read);
  return true;
}

bool write_listed(tvl_models::json::IndentedTextWriter& w, const Database&,
                  const std::shared_ptr<const Group>& group) {
  write_json(w, *group);
  return true;
}

template <class Record>
void write_elements(tvl_models::json::IndentedTextWriter& w, const Database& db, const std::vector<Record>& records) {
  for (const auto& record : records) (void)write_listed(w, db, record);
}

// The list under `key`, its elements written by `elements`.
template <class Elements>
void write_list(tvl_models::json::IndentedTextWriter& w, const char* key, Elements&& elements) {
  w.key(key);
  w.begin_array();
  elements();
  w.end_array();
}

template <class Record>
void write_records(tvl_models::json::IndentedTextWriter& w, const Database& db, const char* key,
                   const std::vector<Record>& records) {
  write_list(w, key, [&] { write_elements(w, db, records); });
}

// Records written apart, where their list lies at `at`, for the writer to
// put in their place; what the writing threw is kept for the writer to
// throw there. `reserve` is what the next run is sized to, from this one.
struct WrittenApart {
  tvl_models::json::IndentedTextWriter::Elements elements;
  std::exception_ptr failed;
};
template <class Records>
WrittenApart write_apart(const Database& db, unsigned indent, tvl_models::json::IndentedTextWriter::Apart at,
                         const Records& records, std::size_t& reserve) {
  WrittenApart out;
  try {
    tvl_models::json::IndentedTextWriter w(indent, at, reserve);
    for (const auto& record : records) (void)write_listed(w, db, record);
    out.elements = std::move(w).take_elements();
    reserve = out.elements.text.size() + out.elements.text.size() / 4;
  } catch (...) {
    out.failed = std::current_exception();
  }
  return out;
}

void FilesListed::write(Writer& w, const Database& db, std::vector<Listed<File>>& kept) {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return next_ < first_ + batches_.size() || done_; });
    // Taken here at once; the batches before it were all taken by the
    // helper.
    const bool last = next_ == first_ + batches_.size();
    const std::size_t own = next_;
    if (!last) ++next_;
    while (first_ < own) {
      changed_.wait(lock, [&] { return batch(first_).written; });
      Batch placed = std::move(batches_.front());
      batches_.pop_front();
      ++first_;
      ahead_ -= placed.elements.text.capacity() + placed.elements.twin.capacity();
      lock.unlock();
      changed_.notify_all();
      if (placed.failed) std::rethrow_exception(placed.failed);
      w.append_elements(placed.elements);
      kept.insert(kept.end(), std::make_move_iterator(placed.files.begin()),
                  std::make_move_iterator(placed.files.end()));
      lock.lock();
    }
    if (last) return;
    Batch here = std::move(batches_.front());
    batches_.pop_front();
    ++first_;
    lock.unlock();
    for (const auto& file : here.files) (void)write_listed(w, db, file);
    kept.insert(kept.end(), std::make_move_iterator(here.files.begin()), std::make_move_iterator(here.files.end()));
    lock.lock();
  }
}

void FilesListed::help(const Database& db, unsigned indent, Writer::Apart at) {
  std::unique_lock lock(mutex_);
  std::size_t reserve = 0;
  while (true) {
    changed_.wait(lock, [&] {
      return stopped_ || (done_ && next_ == first_ + batches_.size()) ||
             (next_ < first_ + batches_.size() && ahead_ < kMostAhead);
    });
    if (stopped_ || next_ == first_ + batches_.size()) return;
    // Stays where it is until written: only the writer takes batches
    // out, and not before they are.
    Batch& taken = batch(next_++);
    lock.unlock();
    auto written = write_apart(db, indent, at, taken.files, reserve);
    lock.lock();
    ahead_ += written.elements.text.capacity() + written.elements.twin.capacity();
    taken.elements = std::move(written.elements);
    taken.failed = written.failed;
    taken.written = true;
    changed_.notify_all();
  }
}

void SnippetRuns::help(const Database& db, unsigned indent) {
  std::unique_lock lock(mutex_);
  std::size_t reserve = 0;
  while (opened_) {
    changed_.wait(lock, [&] { return closed_ || ahead_ < kMostAhead; });
    if (closed_ || next_ == runs_.size()) return;
    const std::size_t r = next_++;
    lock.unlock();
    auto written = write_apart(db, indent, at_, run_of(r), reserve);
    lock.lock();
    ahead_ += written.elements.text.capacity() + written.elements.twin.capacity();
    runs_[r] = {std::move(written.elements), written.failed, true};
    changed_.notify_all();
  }
}

void SnippetRuns::write(Writer& w, const Database& db, const std::vector<Listed<Snippet>>& snippets) {
  std::unique_lock lock(mutex_);
  if (!opened_) {
    closed_ = true;
    lock.unlock();
    write_elements(w, db, snippets);
    return;
  }
  // The runs before `r` were all taken by the helpers.
  std::size_t placed = 0;
  while (true) {
    const std::size_t r = std::min(next_, runs_.size());
    if (r < runs_.size()) ++next_;
    for (; placed < r; ++placed) {
      changed_.wait(lock, [&] { return runs_[placed].done; });
      Run run = std::move(runs_[placed]);
      ahead_ -= run.written.text.capacity() + run.written.twin.capacity();
      lock.unlock();
      changed_.notify_all();
      if (run.failed) std::rethrow_exception(run.failed);
      w.append_elements(run.written);
      lock.lock();
    }
    if (r == runs_.size()) return;
    lock.unlock();
    for (const auto& snippet : run_of(r)) (void)write_listed(w, db, snippet);
    placed = r + 1;
    lock.lock();
  }
}

// About what a record takes in the document besides a file's content: the
// document's string is sized once, not doubled (and copied) as it grows.
constexpr std::size_t kIndentedPerRecord = 640;

// The same of a clipboard entry; its text is written twice ("value" and
// "search"). Too much costs nothing: the pages never written are never
// touched.
std::size_t indented_size(const ClipboardItem& item) {
  return kIndentedPerRecord + item.value.size() + item.search.size() + (item.note ? item.note->size() : 0) +
         (item.path ? item.path->size() : 0);
}

// The library as a document is written from it: its root and lists, read
// in one snapshot.
struct WalkedLibrary {
  std::optional<Group> root;
  LibraryLists lists;
};

DbResult<WalkedLibrary> read_library(Database& db, const BackupOptions& options, FilesListed* feed = nullptr) {
  // The root is read where the rest is: read on its own, a restore that
  // committed in between paired the old root with the new library.
  auto snapshot = LibrarySnapshot::load(db);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  constexpr std::array<std::string_view, 2> kRead = {tvl_models::kSnippetKeyPrefix, tvl_models::kFileKeyPrefix};
  if (auto viewed = snapshot->view_texts_under(kRead); !viewed) return std::unexpected(std::move(viewed.error()));
  auto root = snapshot->record<Group>(keys::root_group(db.get_user_id()));
  if (!root) return std::unexpected(std::move(root.error()));
  WalkedLibrary out;
  out.root = std::move(*root);
  if (out.root) {
    auto walked = walk_library(*snapshot, *out.root, options.records_from_stored_texts, feed);
    if (!walked) return std::unexpected(std::move(walked.error()));
    out.lists = std::move(*walked);
  }
  return out;
}

// The library handed, as the walk on the calling thread reads it, to the
// document's writer on a thread of its own: its files in batches as they
// are listed, then the root and the other lists once the walk ends. Walked
// first, the library took a third of an upload with nothing sent
// meanwhile; walked on the caller's thread, what it reads stays in that
// thread's heap, as when the document was written there whole.
struct LibraryBeside {
  FilesListed files;
  SnippetRuns snippets;
  std::promise<DbResult<WalkedLibrary>> rest;
  std::future<DbResult<WalkedLibrary>> rest_read = rest.get_future();
};

// What ends the writing of a document whose library could not be read.
struct LibraryNotRead {
  DbError error;
};

// Everything a document is written from, read before a byte of it is.
struct DocumentContents {
  std::optional<Group> root;
  tvl_models::Config config;
  LibraryLists lists;
  std::vector<ClipboardItem> clipboard_items;
  // Instead of `clipboard_items`, for a document written in parts: the
  // history's ids, newest first, each entry read only as it is written, so
  // that the history is never held decoded whole beside the rest.
  std::optional<std::vector<std::string>> clipboard_ids;
  std::optional<ClipboardConfig> clipboard_config;
  // About the size of the document's text; nothing of the library's
  // records when walked beside the writing.
  std::size_t estimate = 0;
  // Where the library comes from while it is walked beside the writing,
  // until its files are written.
  LibraryBeside* beside = nullptr;
};

// From this many records on, what a document written in parts was written
// from is freed on another thread once it is written: freeing a large
// library's records on the writer's thread took a tenth of an upload, and
// as long on a download's safety copy.
constexpr std::size_t kFreedAsideFrom = 4096;

// Waits for the records the last back-up freed aside; with
// `backup_freeing_mutex` held.
void wait_for_freeing(detail::DatabaseState& state) {
  if (state.backup_freeing.valid()) state.backup_freeing.wait();
}

// Frees `contents` when it goes, aside when large. The handle keeps the
// last such task; the next back-up waits for it before it reads the
// library, and the handle once more as it closes.
struct FreedAside {
  Database& db;
  DbResult<DocumentContents>& contents;
  FreedAside(Database& handle, DbResult<DocumentContents>& freed) : db(handle), contents(freed) {}
  FreedAside(const FreedAside&) = delete;
  FreedAside& operator=(const FreedAside&) = delete;
  ~FreedAside() {
    if (!contents) return;
    const auto& lists = contents->lists;
    if (lists.groups.size() + lists.snippets.size() + lists.files.size() + contents->clipboard_items.size() <
        kFreedAsideFrom) {
      return;
    }
    auto& state = detail_state(db);
    const std::lock_guard lock(state.backup_freeing_mutex);
    wait_for_freeing(state);
    try {
      state.backup_freeing =
          std::async(std::launch::async, [aside = std::move(*contents)]() mutable { aside = DocumentContents{}; });
    } catch (const std::system_error&) {
      // No thread to be had: the contents went with the task, freed here.
    }
  }
};

// `by_id`: the history as `clipboard_ids` where the search index can list
// it. `library_beside`: the library left for the caller to walk.
DbResult<DocumentContents> collect(Database& db, const BackupOptions& options, bool by_id = false,
                                   bool library_beside = false) {
  {
    // Not while the last back-up's records are still being freed: both
    // threads then take the heap's one lock for each record, and the
    // reading took half as long again (an upload's, with more cores than
    // two).
    auto& state = detail_state(db);
    const std::lock_guard lock(state.backup_freeing_mutex);
    wait_for_freeing(state);
  }
  DocumentContents out;
  auto config = db.get_config();
  if (!config) return std::unexpected(std::move(config.error()));
  out.config = options.for_remote ? config->sanitized_for_remote_backup() : std::move(*config);

  if (options.include_library && !library_beside) {
    auto library = read_library(db, options);
    if (!library) return std::unexpected(std::move(library.error()));
    out.root = std::move(library->root);
    out.lists = std::move(library->lists);
    for (const auto& f : out.lists.files) out.estimate += f.record ? f.record->content.size() : f.text.size();
    out.estimate +=
        kIndentedPerRecord * (out.lists.groups.size() + out.lists.snippets.size() + out.lists.files.size());
  }

  // An index withdrawn meanwhile (a restore under way) may have listed
  // nothing of a history that is there: the history is then read whole.
  const bool listed = options.include_clipboard && by_id &&
                      detail_state(db).clipboard_index.read_while_ready([&](const ClipboardIndex& index) {
                        out.clipboard_ids = index.get_sorted_ids(0, 0, std::nullopt, false);
                      });
  if (!listed) out.clipboard_ids.reset();
  if (options.include_clipboard && !listed) {
    auto history = db.get_clipboard_history(0, 0, std::nullopt, false);
    if (!history) {
      orvane_utils::log::error(kBackupTarget, "[Backup] Failed to collect clipboard history: {}",
                               history.error().text());
      history = std::vector<ClipboardItem>{};
    }
    for (auto& item : *history) {
      if (options.clipboard_favorites_only && !item.favorite) continue;
      out.estimate += indented_size(item);
      out.clipboard_items.push_back(std::move(item));
    }
    // The entries left out, and the shells of those moved, go before the
    // document is written.
    history = std::vector<ClipboardItem>{};
  }
  if (options.include_clipboard) {
    auto stored_config = db.get_clipboard_config();
    if (!stored_config) {
      orvane_utils::log::error(kBackupTarget, "[Backup] Failed to get clipboard config: {}",
                               stored_config.error().text());
      stored_config = ClipboardConfig{};
    }
    out.clipboard_config = std::move(*stored_config);
  }
  return out;
}

// The root's members go in byte order as written here, which a document
// written in parts relies on.
void write_document(tvl_models::json::IndentedTextWriter& w, const Database& db, DocumentContents& c,
                    const BackupOptions& options, const std::string& made) {
  w.begin_object();
  w.key(backup_keys::kAccountType);
  w.string(c.config.account_type);
  if (c.clipboard_config) {
    if (options.include_clipboard_config) {
      w.key(backup_keys::kClipboardConfig);
      write_json(w, *c.clipboard_config);
    }
    w.key(backup_keys::kClipboardItems);
    w.begin_array();
    for (const auto& item : c.clipboard_items) {
      write_json(w, item);
    }
    if (c.clipboard_ids) {
      // As the whole history is read: an entry gone meanwhile, or that
      // does not read, is left out.
      for (const auto& id : *c.clipboard_ids) {
        auto item = db.get_clipboard_item(id);
        if (!item || !*item || (options.clipboard_favorites_only && !(*item)->favorite)) continue;
        write_json(w, **item);
      }
    }
    w.end_array();
  }
  w.key(backup_keys::kConfig);
  write_json(w, c.config);
  SnippetRuns* runs = nullptr;
  if (options.include_library && c.beside) {
    runs = &c.beside->snippets;
    // Each batch kept with the rest, to be freed with it.
    std::vector<Listed<File>> files;
    write_list(w, backup_keys::kFiles, [&] { c.beside->files.write(w, db, files); });
    auto walked = c.beside->rest_read.get();
    c.beside = nullptr;
    if (!walked) throw LibraryNotRead{std::move(walked.error())};
    c.root = std::move(walked->root);
    c.lists = std::move(walked->lists);
    c.lists.files = std::move(files);
  } else if (options.include_library) {
    write_records(w, db, backup_keys::kFiles, c.lists.files);
  }
  if (options.include_library) {
    write_records(w, db, backup_keys::kGroups, c.lists.groups);
    w.key(backup_keys::kRootGroup);
    if (c.root) {
      write_json(w, *c.root);
    } else {
      w.null();
    }
    if (runs) {
      write_list(w, backup_keys::kSnippets, [&] { runs->write(w, db, c.lists.snippets); });
    } else {
      write_records(w, db, backup_keys::kSnippets, c.lists.snippets);
    }
  }
  w.key(backup_keys::kTimestamp);
  w.string(made);
  w.key(backup_keys::kVersion);
  w.string(backup_keys::kVersion30);
  w.end_object();
}

// What a part of a document written to a file fails with, carrying the
// file's error out of the writer.
struct PartNotWritten {
  DbError error;
};

// Parts of about this size: the writes cost no more than one large one,
// and the text held stays small beside any library worth streaming.
constexpr std::size_t kFilePart = 1 << 20;

// What ends the writing of a document whose reader took no more of it.
struct PartsRefused {};

// The document of `contents` handed to `sink` in parts as it is written;
// what the sink throws leaves through here.
DbResult<void> write_in_parts(Database& db, DocumentContents& contents, const BackupOptions& options,
                              const tvl_models::json::IndentedTextWriter::Sink& sink,
                              DocumentTwin* twin = nullptr) {
  try {
    tvl_models::json::IndentedTextWriter::Twin compact;
    if (twin) {
      compact.sink = [twin](std::string& text) { twin->part(text); };
      compact.left_out = [twin](std::string_view key) { return twin->leaves_out(key); };
    }
    tvl_models::json::IndentedTextWriter w(kIndent, sink, 1, kFilePart, std::move(compact));
    write_document(w, db, contents, options, timestamp(db));
    w.finish();
    if (twin) twin->ended(w.twin_whole());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(DbError::serialization(e.what()));
  } catch (LibraryNotRead& failed) {
    return std::unexpected(std::move(failed.error));
  }
  return {};
}

}  // namespace

// The document is written as a stream of the records' own fields, never
// as a tree: the tree of a large library took several times the memory of
// its text, and building, printing and freeing it most of the time. The
// text is byte for byte what printing that tree gave, members in byte
// order (written here already in that order).
DbResult<std::string> Backups::backup_with_options(const BackupOptions& options) {
  auto contents = collect(whole(this), options);
  if (!contents) return std::unexpected(std::move(contents.error()));
  // Freed here: a caller of the whole text reads it at once (its checksum),
  // and freeing beside that reading slowed both.
  try {
    tvl_models::json::IndentedTextWriter w(kIndent, contents->estimate);
    write_document(w, whole(this), *contents, options, timestamp(whole(this)));
    return std::move(w).take();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(DbError::serialization(e.what()));
  }
}

DbResult<void> Backups::backup_to_file(const BackupOptions& options, const std::filesystem::path& path) {
  auto file = backup_to_unsynced_file(options, path);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->commit();
}

DbResult<BackupFileWriter> Backups::backup_to_unsynced_file(const BackupOptions& options,
                                                            const std::filesystem::path& path) {
  auto contents = collect(whole(this), options, true);
  if (!contents) return std::unexpected(std::move(contents.error()));
  const FreedAside freed{whole(this), contents};
  auto file = BackupFileWriter::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  try {
    auto written = write_in_parts(whole(this), *contents, options, [&](std::string_view part) {
      if (auto appended = file->append(part); !appended) throw PartNotWritten{std::move(appended.error())};
    });
    if (!written) return std::unexpected(std::move(written.error()));
  } catch (PartNotWritten& failed) {
    return std::unexpected(std::move(failed.error));
  }
  // The document read the whole store: its pages need not stay in the
  // program's memory beside whatever comes next (a download's restore).
  if (auto unmapped = db_state(this).store->unmap_pages(); !unmapped) {
    orvane_utils::log::warn(kBackupTarget, "[Backup] {}", unmapped.error());
  }
  return std::move(*file);
}

DbResult<void> Backups::backup_in_parts(const BackupOptions& options,
                                        const std::function<bool(std::string&)>& part,
                                        const std::function<void(std::size_t)>& expect, DocumentTwin* twin) {
  // Without a size to tell first, the document is written on a thread of
  // its own while this one walks the library.
  const bool beside = options.include_library && !expect;
  auto contents = collect(whole(this), options, true, beside);
  if (!contents) return std::unexpected(std::move(contents.error()));
  const FreedAside freed{whole(this), contents};
  if (expect) expect(contents->estimate);
  const auto write = [&]() -> DbResult<void> {
    try {
      return write_in_parts(
          whole(this), *contents, options,
          [&](std::string& piece) {
            if (!part(piece)) throw PartsRefused{};
          },
          twin);
    } catch (const PartsRefused&) {
      return std::unexpected(DbError::invalid_operation("Backup stopped by its reader"));
    }
  };
  if (!beside) return write();
  // Where the lists of files and snippets lie, as the writer writes them:
  // members of the root. Asked of the twin before its writer starts.
  const auto list_at = [&](const char* key) {
    return tvl_models::json::IndentedTextWriter::Apart{.depth = 2,
                                                       .twin = twin != nullptr && !twin->leaves_out(key)};
  };
  const auto files_at = list_at(backup_keys::kFiles);
  const auto snippets_at = list_at(backup_keys::kSnippets);
  LibraryBeside library;
  contents->beside = &library;
  std::future<DbResult<void>> writing;
  try {
    writing = std::async(std::launch::async, [&] {
      // However the writing ends, the walk is told to take no more.
      struct Stops {
        LibraryBeside& library;
        ~Stops() {
          library.files.stop();
          library.snippets.close();
        }
      } stops{library};
      return write();
    });
  } catch (const std::system_error&) {
    // No thread to be had: walked, then written, here.
    contents->beside = nullptr;
    auto walked = read_library(whole(this), options);
    if (!walked) return std::unexpected(std::move(walked.error()));
    contents->root = std::move(walked->root);
    contents->lists = std::move(walked->lists);
    return write();
  }
  // With cores to spare (the server, the hasher and the sender take about
  // one), a thread that writes batches of the files apart as they are
  // listed, then runs of the snippets. Joined before the library goes.
  std::jthread helper;
  if (cores() >= kHelpedFromCores) {
    try {
      helper = std::jthread([&] {
        library.files.help(whole(this), kIndent, files_at);
        library.snippets.help(whole(this), kIndent);
      });
    } catch (const std::system_error&) {
      // Written by the writer and this thread alone.
    }
  }
  try {
    auto walked = read_library(whole(this), options, &library.files);
    if (walked) library.snippets.open(walked->lists.snippets, snippets_at);
    library.rest.set_value(std::move(walked));
  } catch (...) {
    library.rest.set_exception(std::current_exception());
  }
  library.files.done();
  // With the walk over, this thread writes runs of the snippets too.
  library.snippets.help(whole(this), kIndent);
  return writing.get();
}

DbResult<std::string> Backups::backup() {
  return backup_with_options(BackupOptions{.include_clipboard = true});
}

}  // namespace tvl_db
