// The library cache's scan of the store, its texts marked side by side in
// small windows on several threads, against the same cache taking one
// record at a time on one thread: after a first scan with offered records,
// noted writes (a key removed and another written in one step), a rescan
// after too many writes and restores, every entry holds the same view,
// mark, version, repaired text and record, and the same changes are
// noted. The library holds texts and keys that are not UTF-8, among them
// a key that repairs to one met after it.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "library_snapshot.h"
#include "share_out.h"
#include "store.h"
#include "tvl_db/unicode_text.h"
#include "tvl_testing/cores.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

constexpr std::size_t kOne = std::numeric_limits<std::size_t>::max();

// What an entry holds, its record by address (an offered record taken is
// the same object in both caches), its view where the read numbered `read`
// has it in the map.
std::string line_of(std::string_view key, const LibraryCache& cache, const LibraryCache::Entry& e,
                    std::uint64_t read) {
  const std::string* repaired = cache.repaired(e);
  const std::string view = e.viewed_in == read ? std::string(e.view()) : "(earlier)";
  return std::string(key) + " view=" + view + " in=" + std::to_string(e.viewed_in) +
         " size=" + std::to_string(e.size) + " hash=" + std::to_string(e.hash) +
         " seen=" + std::to_string(e.seen) + " version=" + std::to_string(e.version) +
         " repaired=" + (repaired ? "[" + *repaired + "]" : "none") +
         " record=" + std::to_string(e.parsed.index()) + ":" +
         std::visit(
             [&](const auto& held) -> std::string {
               using Held = std::decay_t<decltype(held)>;
               if constexpr (std::is_same_v<Held, std::monostate>) {
                 return "0";
               } else if constexpr (std::is_same_v<Held, LibraryCache::FileSummaryAt>) {
                 // Where it lies differs with the runs that made it.
                 auto summary = cache.scanned_summary(key, e);
                 return summary ? summary->serialize() : "(let go)";
               } else if constexpr (std::is_same_v<Held, LibraryCache::SnippetSummaryAt>) {
                 auto summary = cache.scanned_snippet(e);
                 return summary ? summary->serialize() : "(let go)";
               } else {
                 return std::to_string(reinterpret_cast<std::uintptr_t>(held.get()));
               }
             },
             e.parsed);
}

std::vector<std::string> dump(LibraryCache& cache, std::uint64_t read) {
  std::vector<std::string> out;
  cache.entries().each([&](LibraryCache::Entries::Row& row) {
    out.push_back(line_of(row.key, cache, row.value, read));
  });
  out.push_back("group changes " + std::to_string(cache.group_changes()));
  if (auto keys = cache.groups_changed_since(0)) {
    for (auto key : *keys) out.push_back("group changed " + std::string(key));
  }
  return out;
}

// The scan's threads are shared out over the cores the process may run
// on, not every core the system has: held to one, two or three of them, a
// thread counts those.
TEST(SharedOutWork, CountsTheCoresTheThreadMayRunOn) {
  const std::vector<int> mine = tvl_testing::cores_to_run_on();
  ASSERT_FALSE(mine.empty());
  for (const std::size_t held : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (held > mine.size()) break;
    SCOPED_TRACE(held);
    std::size_t counted = 0;
    // On a thread of its own, whose affinity alone changes.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < held; ++i) CPU_SET(mine[i], &some);
      if (sched_setaffinity(0, sizeof(some), &some) == 0) counted = allowed_cores();
    }).join();
    EXPECT_EQ(counted, held);
  }
}

class LibraryScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_.path().string(), std::size_t{1} << 26);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    for (int i = 0; i < 40; ++i) {
      put("file_id_" + std::to_string(100 + i), "file text " + std::to_string(i));
      put("snippet_id_" + std::to_string(100 + i), "snippet text " + std::to_string(i));
    }
    for (int i = 0; i < 6; ++i) put("group_id_" + std::to_string(i), "group " + std::to_string(i));
    put("group_root_id_me", "root");
    put("shared_file_id_S1_file_id_100", "shared file");
    // Texts that are not UTF-8, and keys: one repairs to a key stored
    // before it, another to a key stored after it.
    put("file_id_120", "caf\xE9 latin-1");
    put("snippet_id_131", "bad \xFF\xFE text");
    put("file_id_\xEF\xBF\xBD"
        "1",
        "the key as repaired");
    put("file_id_\xFF"
        "1",
        "under a key not UTF-8");
    put("file_id_\xC0"
        "2",
        "under another key not UTF-8");
    ASSERT_EQ(to_valid_utf8("file_id_\xC0"
                            "2"),
              "file_id_\xEF\xBF\xBD"
              "2");
    put("file_id_\xEF\xBF\xBD"
        "2",
        "the same key, valid, after it");
  }

  void put(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store_->put(key, value));
  }

  // Every cache given `offers` (each its own copies of the same records),
  // then brought up to the store as it is: the shared-out ones read as the
  // one-at-a-time one, and each key is held once, with the stored text.
  void refresh_both(const std::string& step, const std::vector<LibraryCache::Offered>& offers = {},
                    const std::vector<LibraryCache::Offered>* replacement = nullptr) {
    SCOPED_TRACE(step);
    for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
      if (!offers.empty()) cache->offer(offers);
      if (replacement) cache->replace_personal(*replacement);
    }
    auto reader = store_->reader();
    ASSERT_TRUE(reader);
    ++read_;
    ASSERT_TRUE(shared_.refresh(*reader, read_, shared_.take_notes()));
    ASSERT_TRUE(sized_.refresh(*reader, read_, sized_.take_notes()));
    ASSERT_TRUE(ranged_.refresh(*reader, read_, ranged_.take_notes()));
    ASSERT_TRUE(alone_.refresh(*reader, read_, alone_.take_notes()));
    EXPECT_EQ(dump(shared_, read_), dump(alone_, read_));
    EXPECT_EQ(dump(sized_, read_), dump(alone_, read_));
    EXPECT_EQ(dump(ranged_, read_), dump(alone_, read_));
    std::set<std::string> keys;
    std::map<std::string, std::string> stored;
    for (auto prefix :
         {"file_id_", "snippet_id_", "group_id_", "group_root_id_", "shared_file_id_"}) {
      ASSERT_TRUE(reader->scan(prefix, [&](std::string_view key, std::string_view value) {
        stored[to_valid_utf8(std::string(key))] = to_valid_utf8(std::string(value));
        return true;
      }));
    }
    std::map<std::string, std::string> held;
    shared_.entries().each([&](LibraryCache::Entries::Row& row) {
      EXPECT_TRUE(keys.insert(std::string(row.key)).second) << "held twice: " << row.key;
      const std::string* repaired = shared_.repaired(row.value);
      // A restore's entry reads its text from the map when asked.
      if (!repaired && row.value.viewed_in != read_) return;
      held[std::string(row.key)] = repaired ? *repaired : std::string(row.value.view());
    });
    EXPECT_EQ(keys.size(), stored.size());
    for (const auto& [key, text] : held) EXPECT_EQ(text, stored[key]) << key;
  }

  static LibraryCache::Offered offered(std::string key, std::string text) {
    auto file = std::make_shared<const File>(File{.key = key, .content = text});
    return {std::move(key), std::move(text), file, std::nullopt};
  }

  // Which of the caches `cache` is, for a trace.
  const char* name_of(const LibraryCache* cache) const {
    return cache == &shared_ ? "shared out" : cache == &sized_ ? "sized" : cache == &ranged_ ? "ranged" : "alone";
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<Store> store_;
  // Windows of seven records in runs of two: three threads a window.
  LibraryCache shared_{LibraryCache::ScanWindows{.window = 7, .per_run = 2}};
  // Windows of up to a thousand: its first scan reads the store in windows
  // of a third of its records, and every later one in one window.
  LibraryCache sized_{LibraryCache::ScanWindows{.window = 1000, .per_run = 2}};
  // A first scan read in key ranges on threads, cut at a key stored
  // (`file_id_105`, `group_id_2`), between a key not UTF-8 and the key it
  // repairs to (0xC0 and 0xEF), past the end of one prefix and at the
  // start of another; an empty split and one given twice are no ranges.
  LibraryCache ranged_{LibraryCache::ScanWindows{
      .window = 7, .per_run = 2, .ranged_from = 0, .splits = {"12", "105", "", "2", "\xD0", "105", "m", "S1", "\xC0"}}};
  LibraryCache alone_{LibraryCache::ScanWindows{.window = 1, .per_run = kOne}};
  std::uint64_t read_ = 0;
};

TEST_F(LibraryScanTest, ASharedOutScanReadsAsOneRecordAtATime) {
  // Offered as they are stored, as another text, and by mark alone.
  LibraryCache::Offered by_mark = offered("file_id_105", "");
  by_mark.written = LibraryCache::mark_of_valid("file text 5");
  refresh_both(
      "the first scan",
      {offered("file_id_101", "file text 1"), offered("file_id_102", "not the text"), by_mark,
       offered("file_id_120", "caf\xE9 latin-1"), offered("snippet_id_110", "snippet text 10")});

  // The records offered for the texts stored are taken; the others, and
  // one whose text is read repaired, are not.
  const auto taken = [&](std::string_view key) {
    auto* row = shared_.entries().find(key);
    return row != nullptr && LibraryCache::keeps_record(row->value);
  };
  EXPECT_TRUE(taken("file_id_101"));
  EXPECT_TRUE(taken("file_id_105"));
  EXPECT_TRUE(taken("snippet_id_110"));
  EXPECT_FALSE(taken("file_id_102"));
  EXPECT_FALSE(taken("file_id_120"));

  // A key removed and another written in one step, each write noted.
  ASSERT_TRUE(store_->write([](Store::Batch& batch) -> Store::Result<void> {
    if (auto done = batch.remove("file_id_103"); !done) return done;
    return batch.put("file_id_1035", "written in its place");
  }));
  put("file_id_104", "changed \xFF");
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    for (auto key : {"file_id_103", "file_id_1035", "file_id_104"}) cache->note_write(key);
  }
  refresh_both("noted writes");

  // Too many writes to note: the next refresh scans the library again,
  // which now holds a group changed, a text back to UTF-8 and one gone.
  put("group_id_2", "group 2, renamed");
  put("file_id_120", "café");
  ASSERT_TRUE(store_->remove("snippet_id_115"));
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    for (int i = 0; i <= 4096; ++i) cache->note_write("file_id_" + std::to_string(i));
  }
  refresh_both("a rescan",
               {offered("file_id_130", "file text 30"), offered("group_id_2", "group 2, renamed")});

  // A restore's personal library: some records as before, one changed, the
  // rest gone.
  std::vector<LibraryCache::Offered> restored;
  for (int i = 0; i < 40; i += 3)
    restored.push_back(
        offered("file_id_" + std::to_string(100 + i), "file text " + std::to_string(i)));
  ASSERT_TRUE(store_->write([&](Store::Batch& batch) -> Store::Result<void> {
    for (auto prefix : {"file_id_", "snippet_id_", "group_id_", "group_root_id_"}) {
      auto done = batch.remove_prefix(prefix, [&](std::string_view key) {
        return std::ranges::any_of(restored, [&](const auto& r) { return r.key == key; });
      });
      if (!done) return done;
    }
    return {};
  }));
  restored[1].text = "restored anew";
  put(restored[1].key, restored[1].text);
  refresh_both("a restore", {}, &restored);

  // A restore under a key that is not UTF-8 is read by a scan, its records
  // offered to it.
  put("file_id_\xFF"
      "9",
      "restored under a key not UTF-8");
  restored.push_back(
      offered("file_id_\xFF"
              "9",
              "restored under a key not UTF-8"));
  refresh_both("a restore read by a scan", {}, &restored);
}

// A first scan in ranges whose read a write overtook, so that no other
// thread can read the store as it sees it, reads every range through it:
// the same entries as one record at a time, none of the later write.
TEST_F(LibraryScanTest, AScanInRangesOfAReadAWriteOvertookReadsEveryRangeThroughIt) {
  auto reader = store_->reader();
  ASSERT_TRUE(reader);
  std::thread([&] { put("file_id_1005", "written after the read began"); }).join();
  ++read_;
  ASSERT_TRUE(ranged_.refresh(*reader, read_, ranged_.take_notes()));
  ASSERT_TRUE(alone_.refresh(*reader, read_, alone_.take_notes()));
  EXPECT_EQ(dump(ranged_, read_), dump(alone_, read_));
  EXPECT_EQ(ranged_.entries().find("file_id_1005"), nullptr);
  EXPECT_NE(ranged_.entries().find("file_id_105"), nullptr);
}

// A scan keeps of each file record that reads, under its own key, what the
// summary read of its text gives, every field of it, and of no other
// record; they go when let go of, and a cache told not to keeps none.
// A write that commits and is noted while a snapshot opens its reader is
// not seen by that reader: it stays noted, and the next refresh reads it.
// Taken by the first, it was read where it was not yet, and every walk
// after left the record out until its key was written again.
TEST_F(LibraryScanTest, AWriteNotedWhileAReaderOpensIsReadByTheNextRefresh) {
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    SCOPED_TRACE(name_of(cache));
    const auto plain = [&] { return store_->reader(); };
    ASSERT_TRUE(cache->open_and_refresh(plain, ++read_));
    const std::string key = std::string("snippet_id_late_") + name_of(cache);
    {
      auto meanwhile = cache->open_and_refresh(
          [&] {
            auto reader = store_->reader();
            put(key, "written while the reader opened");
            cache->note_write(key);
            return reader;
          },
          ++read_);
      ASSERT_TRUE(meanwhile);
      EXPECT_EQ(cache->entries().find(key), nullptr);
    }
    ASSERT_TRUE(cache->open_and_refresh(plain, ++read_));
    EXPECT_NE(cache->entries().find(key), nullptr);
  }
}

TEST_F(LibraryScanTest, AScanKeepsTheSummaryOfEachFileThatReads) {
  const std::string long_text(300, 'l');
  File whole{.key = "file_id_w",
             .super_key = "snippet_id_w",
             .filename = "w.txt",
             .type = "text",
             .language = "",
             .size = "12",
             .content = "the content " + long_text,
             .env = "plain",
             .abbr = long_text,
             .abbr_match = "ignore",
             .valid = 0,
             .expand_in = tvl_models::ExpandIn{"@", {"term", long_text}},
             .hotkey = "ctrl+w",
             .voice_alias = {"say w", "", long_text}};
  std::string named = File{.key = "file_id_other", .super_key = "snippet_id_n", .abbr = "n"}.serialize();
  std::string unicode = File{.key = "file_id_u", .filename = "ü.txt", .content = "ß", .abbr = "ö"}.serialize();
  std::string repaired = File{.key = "file_id_r", .content = "x", .abbr = "r"}.serialize();
  repaired.replace(repaired.find("\"x\""), 3, "\"\xff\"");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"file_id_w", whole.serialize()},
      {"file_id_n", named},  // names another key than its record's
      {"file_id_u", unicode},
      {"shared_file_id_S1_file_id_w", whole.serialize()},
      {"file_id_r", repaired},                       // read repaired: none
      {"file_id_j", "{\"key\":"},                   // does not read: none
      {"file_id_e", R"({"key":"file_id_e","x":1})"}, // lacks what a file needs: none
  };
  for (const auto& [key, text] : files) put(key, text);
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    auto reader = store_->reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(cache->refresh(*reader, ++read_, cache->take_notes()));
    for (const auto& [key, text] : files) {
      SCOPED_TRACE(key);
      const auto* row = cache->entries().find(key);
      ASSERT_NE(row, nullptr);
      std::optional<File> expected;
      if (key != "file_id_r") {
        if (auto read = File::summary_from_json(text)) expected = std::move(*read);
      }
      EXPECT_EQ(expected.has_value(), key != "file_id_r" && key != "file_id_j" && key != "file_id_e");
      const auto summary = cache->scanned_summary(key, row->value);
      EXPECT_EQ(summary.has_value(), expected.has_value());
      // Every field, the options absent or empty too.
      if (summary && expected) {
        EXPECT_EQ(*summary, *expected) << summary->serialize() << "\n" << expected->serialize();
      }
    }
    // Nor a record that is not a file's, though it reads as one.
    put("snippet_id_f", whole.serialize());
  }
  EXPECT_TRUE(shared_.scanned_summary("file_id_w", shared_.entries().find("file_id_w")->value));
  shared_.let_go_summaries();
  EXPECT_FALSE(shared_.scanned_summary("file_id_w", shared_.entries().find("file_id_w")->value));
  for (const auto* row : {alone_.entries().find("snippet_id_f")}) {
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(alone_.scanned_summary("snippet_id_f", row->value));
  }

  LibraryCache told_not;
  told_not.summarize(false);
  auto reader = store_->reader();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(told_not.refresh(*reader, ++read_, told_not.take_notes()));
  EXPECT_FALSE(told_not.scanned_summary("file_id_w", told_not.entries().find("file_id_w")->value));
}

// A scan keeps of each snippet record that reads, personal or shared, every
// field its summary read gives, the options set, cleared and absent; and of
// no record that does not read, reads repaired or is not a snippet's.
TEST_F(LibraryScanTest, AScanKeepsTheSummaryOfEachSnippetThatReads) {
  const std::string long_text(300, 's');
  const Snippet whole{.key = "snippet_id_w",
                      .gid = "g1",
                      .super_key = "group_id_w",
                      .description = "whole " + long_text,
                      .files = {"file_id_a", "", "file_id_" + long_text},
                      .created_at = "2026-01-01T00:00:00Z",
                      .updated_at = "2026-01-02T00:00:00Z",
                      .is_public = true,
                      .flag = 2,
                      .raw_url = "https://example.org/g1",
                      .plugin_mode = true,
                      .plugin_entry = "main.js"};
  const std::string off =
      Snippet{.key = "snippet_id_o", .description = "ö", .flag = -7, .raw_url = "", .plugin_mode = false}.serialize();
  std::string repaired = Snippet{.key = "snippet_id_r", .description = "x"}.serialize();
  repaired.replace(repaired.find("\"x\""), 3, "\"\xff\"");
  const std::vector<std::pair<std::string, std::string>> snippets = {
      {"snippet_id_w", whole.serialize()},
      {"snippet_id_o", off},
      {"snippet_id_b", Snippet{.key = "snippet_id_b"}.serialize()},
      {"shared_snippet_id_S1_snippet_id_w", whole.serialize()},
      {"snippet_id_r", repaired},                                    // read repaired: none
      {"snippet_id_j", "{\"key\":"},                                // does not read: none
      {"snippet_id_f", File{.key = "snippet_id_f"}.serialize()},    // a file's text: none
      {"file_id_s", whole.serialize()},                              // under a file's key: none
  };
  for (const auto& [key, text] : snippets) put(key, text);
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    SCOPED_TRACE(name_of(cache));
    auto reader = store_->reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(cache->refresh(*reader, ++read_, cache->take_notes()));
    for (const auto& [key, text] : snippets) {
      SCOPED_TRACE(key);
      const auto* row = cache->entries().find(key);
      ASSERT_NE(row, nullptr);
      std::optional<Snippet> expected;
      if (key != "snippet_id_r" && key.find("snippet_id_") != std::string::npos) {
        if (auto read = Snippet::summary_from_json(text)) expected = std::move(*read);
      }
      EXPECT_EQ(expected.has_value(), key != "snippet_id_r" && key != "snippet_id_j" &&
                                          key != "snippet_id_f" && key != "file_id_s");
      const auto summary = cache->scanned_snippet(row->value);
      EXPECT_EQ(summary.has_value(), expected.has_value());
      if (summary && expected) {
        EXPECT_EQ(*summary, *expected) << summary->serialize() << "\n" << expected->serialize();
      }
    }
  }
  shared_.let_go_summaries();
  EXPECT_FALSE(shared_.scanned_snippet(shared_.entries().find("snippet_id_w")->value));
}

// A file that a later scan no longer summarizes, as the texts met before
// it no longer pass the size, reads as ever: the summary an earlier scan
// made of its unchanged text is not read out of the later scan's.
TEST_F(LibraryScanTest, AFileALaterScanDoesNotSummarizeIsNotReadFromAnEarliersSummaries) {
  const std::string late = File{.key = "file_id_zz", .filename = "late.txt", .abbr = "late"}.serialize();
  put("file_id_0big", File{.key = "file_id_0big", .content = std::string(6000, 'b'), .abbr = "big"}.serialize());
  put("file_id_zz", late);
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    cache->summarize(true, 5000);
    SCOPED_TRACE(name_of(cache));
    auto reader = store_->reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(cache->refresh(*reader, ++read_, cache->take_notes()));
    const auto* row = cache->entries().find("file_id_zz");
    ASSERT_NE(row, nullptr);
    const auto summary = cache->scanned_summary("file_id_zz", row->value);
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary, *File::summary_from_json(late));
  }
  ASSERT_TRUE(store_->remove("file_id_0big"));
  for (LibraryCache* cache : {&shared_, &sized_, &ranged_, &alone_}) {
    SCOPED_TRACE(name_of(cache));
    // A key that is not UTF-8 has the next refresh scan.
    cache->note_write("file_id_\xFF");
    auto reader = store_->reader();
    ASSERT_TRUE(reader);
    const auto scanned = cache->refresh(*reader, ++read_, cache->take_notes());
    ASSERT_TRUE(scanned);
    ASSERT_TRUE(*scanned);
    const auto* row = cache->entries().find("file_id_zz");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(cache->scanned_summary("file_id_zz", row->value));
  }
}

}  // namespace
}  // namespace tvl_db
