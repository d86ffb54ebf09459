// The scan of the whole library: every record of its prefixes met in the
// store's order, each marked, and parsed or summarized, on a few threads.

#include "library_scan.h"

#include <future>
#include <system_error>

#include "database_state.h"
#include "key_space.h"
#include "library_summary.h"
#include "share_out.h"
#include "tvl_db/unicode_text.h"

namespace tvl_db {
namespace {

// The fewest groups a scan parses on a thread of its own.
constexpr std::size_t kGroupsPerRun = 16;

}  // namespace

std::optional<File> LibraryCache::scanned_summary(std::string_view key, const Entry& entry) const {
  const auto* at = std::get_if<FileSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return std::nullopt;
  return summary::read(summary_blocks_[at->block].data() + at->at, key);
}

std::optional<Snippet> LibraryCache::scanned_snippet(const Entry& entry) const {
  const auto* at = std::get_if<SnippetSummaryAt>(&entry.parsed);
  if (at == nullptr || at->round != summary_round_ || summary_round_ == 0) return std::nullopt;
  return summary::read_snippet(summary_blocks_[at->block].data() + at->at);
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

DbResult<void> LibraryCache::scan_all(const Store::Reader& reader, std::uint64_t read,
                                      const Offers& offers) {
  const std::uint32_t round = ++scans_;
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
  if (first) {
    if (auto records = reader.records()) {
      entries_.reserve(*records);
      most = std::min(std::max<std::size_t>(*records / 3, 2 * windows_.per_run), most);
    }
  }
  std::size_t snippets = 0;
  std::vector<Scanned> gathered;
  std::vector<Scanned> marked;
  if (first) {
    gathered.reserve(most);
    marked.reserve(most);
  }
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
      const auto mark = [window, summaries, summarize](
                          std::size_t run, std::size_t from, std::size_t to) {
                        std::string& out = summaries[run];
                        for (Scanned& record : window.subspan(from, to - from)) {
                          record.mark = TextMark{record.value.size(), text_hash(record.value)};
                          record.valid_value = valid_utf8(record.value);
                          // A group, file or snippet that reads, under its own
                          // key, as a walk reads it in the map.
                          if (!record.valid_value || record.repaired_key) continue;
                          if (record.wants_group) {
                            if (auto group = Group::from_json(record.value))
                              record.group = std::make_shared<const Group>(std::move(*group));
                            continue;
                          }
                          if (!summarize) continue;
                          const std::string_view key = record.row->key;
                          const auto at = static_cast<std::uint32_t>(out.size());
                          if (keys::is_any_file(key)) {
                            const auto file = File::summary_from_json(record.value);
                            if (!file) continue;
                            summary::write(*file, key, out);
                          } else if (keys::is_snippet(key) || keys::is_shared_snippet(key)) {
                            const auto snippet = Snippet::summary_from_json(record.value);
                            if (!snippet) continue;
                            summary::write(*snippet, out);
                            record.snippet_summary = true;
                          } else {
                            continue;
                          }
                          record.summarized = true;
                          record.summary_run = static_cast<std::uint32_t>(run);
                          record.summary_at = at;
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
  entries_.fit();
  if (texts_met <= summarize_above_) let_go_summaries();
  scanned_snippets_ = snippets;
  scanned_bytes_ = texts_met;
  if (!first) drop_unmet(round, false);
  compact_keys();
  return {};
}

}  // namespace tvl_db
