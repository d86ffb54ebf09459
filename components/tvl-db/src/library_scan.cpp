// The scan of the whole library: every record of its prefixes met in the
// store's order, each marked, and parsed or summarized, on a few threads.

#include "library_scan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "database_state.h"
#include "key_arena.h"
#include "key_space.h"
#include "library_summary.h"
#include "share_out.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

// The fewest groups a scan parses on a thread of its own.
constexpr std::size_t kGroupsPerRun = 16;

}  // namespace

const char* LibraryCache::scanned_file_at(const Entry& entry) const {
  const auto* at = std::get_if<FileSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return nullptr;
  return summary_blocks_[at->block].data() + at->at;
}

const char* LibraryCache::scanned_snippet_at(const Entry& entry) const {
  const auto* at = std::get_if<SnippetSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return nullptr;
  return summary_blocks_[at->block].data() + at->at;
}

std::optional<File> LibraryCache::scanned_summary(std::string_view key, const Entry& entry) const {
  const char* at = scanned_file_at(entry);
  if (at == nullptr) return std::nullopt;
  return summary::read(at, key);
}

std::optional<Snippet> LibraryCache::scanned_snippet(const Entry& entry) const {
  const char* at = scanned_snippet_at(entry);
  if (at == nullptr) return std::nullopt;
  return summary::read_snippet(at);
}

const char* LibraryCache::summary_ahead(const Entry& entry) const {
  const FileSummaryAt* at = std::get_if<FileSummaryAt>(&entry.parsed);
  if (at == nullptr) at = std::get_if<SnippetSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return nullptr;
  return summary_blocks_[at->block].data() + at->at;
}

void LibraryCache::let_go_summaries() {
  summary_round_ = 0;
  std::vector<std::string>().swap(summary_blocks_);
}

void LibraryCache::mark_scanned(Scanned& record, std::string_view key, bool summarize, std::string& out,
                                std::uint32_t run) {
  record.mark = TextMark{record.value.size(), text_hash(record.value)};
  // A group, file or snippet that reads, under its own key, as a walk
  // reads it in the map.
  const bool of_file = summarize && !record.wants_group && keys::is_any_file(key);
  const bool of_snippet = summarize && !record.wants_group && !of_file &&
                          (keys::is_snippet(key) || keys::is_shared_snippet(key));
  if (record.repaired_key || !(of_file || of_snippet)) {
    record.valid_value = valid_utf8(record.value);
    if (!record.valid_value || record.repaired_key || !record.wants_group) return;
    if (auto group = KeptGroup::from_json(record.value)) {
      record.group = std::make_shared<const KeptGroup>(std::move(*group));
    }
    return;
  }
  // A text the parser reads is valid UTF-8: it checks every byte before it
  // reads any, so a summary's text is not checked a second time. One it
  // does not read is checked on its own, as the cache reads every text.
  // Each is read into the thread's one record of its kind, whose texts
  // keep their room from one record to the next: a record made for each
  // took and gave back a few blocks of memory a record.
  const auto at = static_cast<std::uint32_t>(out.size());
  if (of_file) {
    thread_local File file;
    const bool read = File::summary_from_json_into(record.value, file).has_value();
    record.valid_value = read || valid_utf8(record.value);
    if (!read) return;
    summary::write(file, key, out);
  } else {
    thread_local Snippet snippet;
    const bool read = Snippet::summary_from_json_into(record.value, snippet).has_value();
    record.valid_value = read || valid_utf8(record.value);
    if (!read) return;
    summary::write(snippet, out);
    record.snippet_summary = true;
  }
  record.summarized = true;
  record.summary_run = run;
  record.summary_at = at;
}

namespace {

// How many ranges the threads read ahead of the one whose entries are
// being made, at least: what they met is held until then, and a scan let
// run ahead held a large library's every record at once, where the
// windows hold a few thousand. With more threads than this, each may
// read one more: on fifteen cores, eight ranges ahead left half of them
// waiting while the last range of a prefix was read.
constexpr std::size_t kRangesReadAhead = 8;
// From how many threads reading ranges beside it the scan's thread leaves
// the reading to them, and the update of the entries to one more.
constexpr std::size_t kFewestHelpersAlone = 4;
// How many records behind the cursor a range's records are marked, and
// how much of each text is asked for when the cursor meets it.
constexpr std::size_t kMarkedBehind = 8;
constexpr std::size_t kTextAskedAhead = 4096;

}  // namespace

// One key range of a prefix of a scan read in ranges, and what was met
// there, each record marked; its entries are made on the scan's thread.
struct LibraryCache::ScannedRange {
  // Free, taken by a thread, read.
  enum State : int { kFree, kTaken, kRead };
  std::string_view prefix;
  std::size_t prefix_index = 0;  // in kLibraryPrefixes
  std::string from;
  std::string to;  // empty: the prefix's end
  std::vector<Scanned> met;
  // The keys of `met` that are valid UTF-8, which the cache takes over,
  // in blocks a quarter of the cache's own: with sixteen ranges a prefix,
  // the unused ends of the ranges' last blocks were a megabyte and more of
  // a large library's heap.
  KeyArena keys{std::size_t{16} << 10};
  std::string summaries;
  // Where `summaries` went among the cache's blocks.
  std::uint32_t summary_block = 0;
  Store::Result<void> done;
  std::atomic<int> state = kFree;
};

std::optional<DbResult<LibraryCache::ScanCounts>> LibraryCache::scan_in_ranges(
    const Store::Reader& reader, std::uint64_t read, std::uint32_t round, const Offers& offers, bool summarize) {
  std::vector<std::string> splits = windows_.splits;
  std::ranges::sort(splits);
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
  std::erase(splits, std::string());
  // Each prefix from its start to its first split, between splits, and
  // from its last split to its end.
  std::vector<ScannedRange> ranges(kLibraryPrefixes.size() * (splits.size() + 1));
  for (std::size_t p = 0, at = 0; p < kLibraryPrefixes.size(); ++p) {
    const std::string_view prefix = kLibraryPrefixes[p];
    for (std::size_t k = 0; k <= splits.size(); ++k, ++at) {
      ScannedRange& range = ranges[at];
      range.prefix = prefix;
      range.prefix_index = p;
      range.from = k == 0 ? std::string(prefix) : std::string(prefix) + splits[k - 1];
      if (k < splits.size()) range.to = std::string(prefix) + splits[k];
    }
  }
  const bool wants_groups = summarize_;
  // What the last range read of each prefix held. The ranges of a prefix
  // hold about as many records each (a key's id is random), so a range is
  // given room for as many again once one of its prefix is read: grown a
  // record at a time, each range's records and summaries were copied into
  // blocks twice as large, again and again, each of them fresh memory the
  // system clears a page at a time, and the summaries once more into a
  // block of their size.
  struct Held {
    std::atomic<std::size_t> records = 0;
    std::atomic<std::size_t> summary_bytes = 0;
  };
  std::array<Held, kLibraryPrefixes.size()> held_by_prefix;
  const auto read_range = [&](ScannedRange& range, const Store::Reader& in) {
    const bool of_groups = wants_groups && names_a_group(range.prefix);
    Held& held = held_by_prefix[range.prefix_index];
    const std::size_t records = held.records.load(std::memory_order_relaxed);
    const std::size_t summary_bytes = held.summary_bytes.load(std::memory_order_relaxed);
    range.met.reserve(records + records / 8);
    range.summaries.reserve(summary_bytes + summary_bytes / 8);
    // Each record is marked a few records after the cursor met it, its
    // text asked for meanwhile: the texts lie in pages the cursor reaches
    // one after another, and marking each as it was met waited on memory
    // at every record.
    std::size_t marked = 0;
    const auto mark_next = [&] {
      Scanned& record = range.met[marked++];
      mark_scanned(record, record.key, summarize, range.summaries, 0);
    };
    range.done = in.scan_range(range.prefix, range.from, range.to, [&](std::string_view key, std::string_view value) {
      const bool repaired_key = !valid_utf8(key);
      range.met.push_back(Scanned{.row = nullptr,
                                  .value = value,
                                  .offered = nullptr,
                                  .repaired_key = repaired_key,
                                  .valid_value = false,
                                  .mark = {},
                                  .wants_group = of_groups,
                                  .key = repaired_key ? key : range.keys.intern(key),
                                  .key_hash = Entries::hash_of(key)});
      LibrarySnapshot::ask_for({value.data(), std::min(value.size(), kTextAskedAhead)});
      if (range.met.size() > kMarkedBehind) mark_next();
      return true;
    });
    while (marked < range.met.size()) mark_next();
    held.records.store(range.met.size(), std::memory_order_relaxed);
    held.summary_bytes.store(range.summaries.size(), std::memory_order_relaxed);
    // The summaries are held until the walk after the scan ends: room
    // beyond an eighth more than they take is given back.
    if (range.summaries.capacity() - range.summaries.size() > range.summaries.size() / 8) {
      range.summaries.shrink_to_fit();
    }
    range.state.store(ScannedRange::kRead, std::memory_order_release);
    range.state.notify_all();
  };
  const auto take_free = [](ScannedRange& range) {
    int free = ScannedRange::kFree;
    return range.state.compare_exchange_strong(free, ScannedRange::kTaken, std::memory_order_acq_rel);
  };
  // The ranges whose entries are made, or all of them once the scan
  // stops (a range failed, or this thread threw).
  std::atomic<std::size_t> made = 0;
  std::vector<std::jthread> helpers;
  const std::size_t helpers_wanted = runs_for(reader.records().value_or(0), windows_.per_run, build_threads()) - 1;
  const std::size_t ranges_ahead = std::max(kRangesReadAhead, helpers_wanted + 2);
  for (std::size_t h = 0; h < helpers_wanted; ++h) {
    try {
      helpers.emplace_back([&] {
        // A thread that cannot read the store as this read sees it leaves
        // every range to the others.
        const std::optional<Store::Reader> own = reader.alike();
        if (!own) return;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
          for (std::size_t now = made.load(std::memory_order_acquire); i >= now + ranges_ahead;
               now = made.load(std::memory_order_acquire)) {
            made.wait(now, std::memory_order_acquire);
          }
          if (made.load(std::memory_order_relaxed) == ranges.size()) return;
          if (take_free(ranges[i])) read_range(ranges[i], *own);
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  // Lets the threads go before they are joined, however this ends.
  struct Stop {
    std::atomic<std::size_t>& made;
    std::size_t all;
    ~Stop() {
      made.store(all, std::memory_order_release);
      made.notify_all();
    }
  } const stop{made, ranges.size()};
  if (helpers.empty()) return std::nullopt;
  // Where the threads are many, the entries of each range are brought up
  // to date on a thread of their own, in the ranges' order, while this one
  // makes the next range's rows: on this thread the two were most of what
  // the threads reading ahead waited on (on two cores, the thread more
  // only took its turn among the others). Each range's entries are its
  // own rows, which this thread no longer touches once they are made (it
  // only finds a row again for a key repaired to it), and what their
  // update notes besides (the versions, the logs of changes, the repaired
  // texts) nothing else writes during the scan. Made before the rows it
  // takes and ended before this call does, the views of the texts it reads
  // stay valid while it runs.
  struct Taking {
    // Twice the ranges handed over, plus one once no more will be.
    std::atomic<std::size_t> handed = 0;
    std::exception_ptr thrown;
    std::jthread thread;
    void hand() {
      handed.fetch_add(2, std::memory_order_release);
      handed.notify_one();
    }
    void close() {
      handed.fetch_or(1, std::memory_order_release);
      handed.notify_one();
    }
    // Waits for the ranges handed over to be taken.
    void end() {
      close();
      if (thread.joinable()) thread.join();
    }
    ~Taking() { end(); }
  } taking;
  const auto take_in_turn = [&] {
    for (std::size_t j = 0;; ++j) {
      std::size_t now = taking.handed.load(std::memory_order_acquire);
      while (now / 2 <= j && now % 2 == 0) {
        taking.handed.wait(now, std::memory_order_acquire);
        now = taking.handed.load(std::memory_order_acquire);
      }
      if (now / 2 <= j) return;
      ScannedRange& range = ranges[j];
      if (!taking.thrown) {
        try {
          take_window(range.met, read, round, range.summary_block);
        } catch (...) {
          taking.thrown = std::current_exception();
        }
      }
      std::vector<Scanned>().swap(range.met);
      made.fetch_add(1, std::memory_order_release);
      made.notify_all();
    }
  };
  const bool many = helpers.size() >= kFewestHelpersAlone;
  try {
    if (many) taking.thread = std::jthread(take_in_turn);
  } catch (const std::system_error&) {
    // Each range is taken here once its rows are made.
  }
  ScanCounts counts;
  std::optional<DbError> failed;
  // While a thread reads the range whose rows are next, this one reads a
  // later one meanwhile, where the threads are few: with more, its reading
  // held up the rows the threads waited on, and on fifteen cores it was
  // busy throughout the scan while they were idle half of it.
  const bool reads_meanwhile = !many;
  // The entries are made in the store's key order, as one cursor meets
  // the keys, and their slots in the index filled in a few at a time,
  // until a key repaired is met: a later key may be the same as it is now.
  bool all_new = true;
  std::optional<OffersInStep> offer;
  std::string_view offers_of;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    ScannedRange& range = ranges[i];
    // A range no thread took yet is read here, through this read.
    if (take_free(range)) read_range(range, reader);
    while (range.state.load(std::memory_order_acquire) != ScannedRange::kRead) {
      bool read_one = false;
      for (std::size_t j = i + 1; reads_meanwhile && j < std::min(ranges.size(), i + ranges_ahead) && !read_one;
           ++j) {
        if (take_free(ranges[j])) {
          read_range(ranges[j], reader);
          read_one = true;
        }
      }
      if (!read_one) range.state.wait(ScannedRange::kTaken, std::memory_order_acquire);
    }
    if (!range.done) {
      failed = DbError::store(range.done.error());
      break;
    }
    if (range.prefix != offers_of) {
      offers_of = range.prefix;
      offer.emplace(offers, range.prefix);
    }
    const bool of_snippets =
        range.prefix == tvl_models::kSnippetKeyPrefix || range.prefix == tvl_models::kSharedSnippetKeyPrefix;
    // The keys the range copied are the cache's: a row takes its key's
    // view as it is, and a key a row exists for already (after a key
    // repaired to it) is counted unused.
    const auto kept = [](std::string_view interned) { return interned; };
    for (Scanned& record : range.met) {
      if (of_snippets) ++counts.snippets;
      counts.texts += record.value.size();
      record.offered = offer->next(record.key);
      std::string repaired_key;
      std::string_view key = record.key;
      if (record.repaired_key) {
        repaired_key = to_valid_utf8(std::string(key));
        key = repaired_key;
        all_new = false;
        entries_.place_added();
        record.row = entries_.find_or_add(key, intern()).first;
      } else if (all_new) {
        record.row = &entries_.add_unplaced(key, record.key_hash, kept);
      } else {
        auto [row, added] = entries_.find_or_add(key, record.key_hash, kept);
        if (!added) range.keys.forget(key);
        record.row = row;
      }
    }
    keys_.adopt(std::move(range.keys));
    // Every row made is in the index before any is taken.
    entries_.place_added();
    range.summary_block = static_cast<std::uint32_t>(summary_blocks_.size());
    summary_blocks_.push_back(std::move(range.summaries));
    if (taking.thread.joinable()) {
      taking.hand();
      continue;
    }
    take_window(range.met, read, round, range.summary_block);
    std::vector<Scanned>().swap(range.met);
    made.fetch_add(1, std::memory_order_release);
    made.notify_all();
  }
  taking.end();
  if (taking.thrown) std::rethrow_exception(taking.thrown);
  if (failed) return std::unexpected(std::move(*failed));
  return counts;
}

DbResult<void> LibraryCache::scan_all(const Store::Reader& reader, std::uint64_t read,
                                      const Offers& offers) {
  const std::uint32_t round = next_round();
  // The first scan meets every key anew: looking each one up before adding
  // it hashed and searched the table twice for every record. Its rows are
  // added in the store's key order, one after another, their slots in the
  // index filled in a few at a time, and none is left unmet. That holds
  // only until a key repaired is met: a later key may be the same as it
  // is now.
  const bool first = entries_.empty();
  bool all_new = first;
  // Each record's row is found or added as the cursor meets it, on this
  // thread, which alone may use the snapshot's transaction, while its key
  // is at hand; its entry is brought up to date with the rest of its
  // window, in the same order. The views of the texts stay valid while
  // the transaction lives.
  // The texts of one window are marked on other threads while this one
  // gathers the next and then updates the entries of the one before. Each
  // run reads only the texts of its own records, which lie in the map as
  // the snapshot's transaction keeps it, and writes only those records'
  // marks, in a window nothing else touches until the runs have ended.
  // The index is made once for every record the store holds (the library
  // is most of them), and brought down to what the library needs after:
  // grown record by record, it was made anew a score of times.
  // A first scan of a small library is read in windows of a third of the
  // store's records, each of two runs at least: the texts of one are marked
  // while the cursor reads the next, where one window of them all was
  // marked only once the cursor had ended, and its records, grown into a
  // list by doubling, touched twice the memory they hold.
  std::size_t most = std::max<std::size_t>(windows_.window, 1);
  std::size_t records = 0;
  if (first) {
    if (auto counted = reader.records()) {
      records = *counted;
      entries_.reserve(records);
      most = std::min(std::max<std::size_t>(records / 3, 2 * windows_.per_run), most);
    }
  }
  std::size_t snippets = 0;
  std::vector<Scanned> gathered;
  std::vector<Scanned> marked;
  // The summaries of the records of each window, a block for each run.
  std::vector<std::string> gathered_summaries;
  std::vector<std::string> marked_summaries;
  // The bytes of the texts met: the summaries are kept where they pass
  // `summarize_above_`, and made where the store's pages do, which hold
  // no fewer bytes. The walk reads every text through the file then, those
  // met first as well.
  std::size_t texts_met = 0;
  let_go_summaries();
  bool summarize = false;
  if (summarize_) {
    auto stored = reader.stored_bytes();
    summarize = !stored || *stored > summarize_above_;
  }
  if (summarize) summary_round_ = round;
  // The scan's end, whichever way it read.
  const auto scanned = [&]() -> DbResult<void> {
    entries_.fit();
    if (texts_met <= summarize_above_) let_go_summaries();
    scanned_snippets_ = snippets;
    scanned_bytes_ = texts_met;
    if (!first) drop_unmet(round, false);
    compact_keys();
    return {};
  };
  if (first && records >= windows_.ranged_from) {
    if (auto ranged = scan_in_ranges(reader, read, round, offers, summarize)) {
      if (!*ranged) {
        entries_.fit();
        return std::unexpected(std::move(ranged->error()));
      }
      snippets = (*ranged)->snippets;
      texts_met = (*ranged)->texts;
      return scanned();
    }
  }
  if (first) {
    gathered.reserve(most);
    marked.reserve(most);
  }
  std::optional<SharedOutAside> marking;  // of `marked`
  // The groups of `gathered` to be parsed.
  std::size_t groups_gathered = 0;
  // The runs of one window end before those of the next begin, so the scan
  // never takes more threads than one window's.
  // The last window, which the cursor no longer waits on, is marked on
  // this thread as well, and taken at once.
  auto take = [&](bool last = false) {
    // Every row gathered is in the index before anything is taken.
    entries_.place_added();
    const bool had_marking = marking.has_value();
    marking.reset();
    if (!gathered.empty()) {
      const std::span<Scanned> window(gathered);
      // A group's parse costs as much as the marks of dozens of records:
      // a window of groups is shared out by its groups.
      const std::size_t runs =
          std::min(std::max(runs_for(window.size(), windows_.per_run), runs_for(groups_gathered, kGroupsPerRun)),
                   last ? kMaxThreads : kMaxThreads - 1);
      groups_gathered = 0;
      gathered_summaries.resize(runs);
      const std::span<std::string> summaries(gathered_summaries);
      const auto mark = [window, summaries, summarize](std::size_t run, std::size_t from, std::size_t to) {
        std::string& out = summaries[run];
        for (Scanned& record : window.subspan(from, to - from)) {
          mark_scanned(record, record.row->key, summarize, out, static_cast<std::uint32_t>(run));
        }
        out.shrink_to_fit();
      };
      if (last) {
        share_out(window.size(), runs, mark);
      } else {
        marking.emplace(window.size(), runs, mark);
      }
    }
    auto take_marked = [&] {
      take_window(marked, read, round, static_cast<std::uint32_t>(summary_blocks_.size()));
      std::move(marked_summaries.begin(), marked_summaries.end(), std::back_inserter(summary_blocks_));
    };
    if (had_marking) take_marked();
    marked.swap(gathered);
    gathered.clear();
    marked_summaries.swap(gathered_summaries);
    gathered_summaries.clear();
    if (last && !marked.empty()) {
      take_marked();
      marked.clear();
      marked_summaries.clear();
    }
  };
  // Every window gathered, taken.
  auto finish = [&] { take(true); };
  for (const std::string_view prefix : kLibraryPrefixes) {
    OffersInStep offer(offers, prefix);
    const bool of_snippets =
        prefix == tvl_models::kSnippetKeyPrefix || prefix == tvl_models::kSharedSnippetKeyPrefix;
    // Every key of a prefix, repaired or not, is a group's or none is.
    const bool of_groups = names_a_group(prefix);
    auto done = reader.scan(prefix, [&](std::string_view key, std::string_view value) {
      if (of_snippets) ++snippets;
      texts_met += value.size();
      LibraryCache::Offered* offered = offer.next(key);
      std::string repaired_key;
      if (!valid_utf8(key)) {
        repaired_key = to_valid_utf8(std::string(key));
        key = repaired_key;
        all_new = false;
        entries_.place_added();
      }
      Entries::Row& row =
          all_new ? entries_.add_unplaced(key, intern()) : *entries_.find_or_add(key, intern()).first;
      const bool wants_group = summarize_ && of_groups && !keeps_record(row.value);
      if (wants_group) ++groups_gathered;
      gathered.push_back(Scanned{.row = &row,
                                 .value = value,
                                 .offered = offered,
                                 .repaired_key = !repaired_key.empty(),
                                 .valid_value = false,
                                 .mark = {},
                                 .wants_group = wants_group});
      if (gathered.size() == most) take();
      return true;
    });
    if (!done) {
      // What was met so far is taken, as it was record by record.
      finish();
      entries_.fit();
      return std::unexpected(DbError::store(done.error()));
    }
    // The personal groups, which come first, are parsed on other threads
    // while the cursor reads the snippets and files.
    if (prefix == tvl_models::kGroupKeyPrefix && groups_gathered > 0) take();
  }
  finish();
  return scanned();
}

}  // namespace tvl_db
