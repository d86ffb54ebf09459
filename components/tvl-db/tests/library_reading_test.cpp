// What the library's walks read from a seeded library with every kind of
// record they treat apart: nested groups with their own options, a group
// parked behind its shared copy, a shared file with a personal copy,
// records that do not read or are not UTF-8, files not live, a snippet
// deleted locally. The trigger list and the searches are pinned to the
// entries and hits in order, so that a change of how the library is held
// in memory cannot change what expands or what is found; and a handle
// that has read the library before answers as one that has not.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "database_state.h"
#include "library_fixture.h"
#include "library_snapshot.h"
#include "tvl_models/json/io.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using testing_support::LibraryTest;
using testing_support::ok;
using Lines = std::vector<std::string>;

class LibraryReadingTest : public LibraryTest {
 protected:
  // Stores `record` under `key` as the last child of the root, flushed.
  void put_under_root(const std::string& key, const std::string& record) {
    ok(db_->put(key, record));
    Group root = group(root_);
    root.children.push_back(key);
    ok(db_->put(root_, root.serialize()));
    ok(db_->flush());
  }

  void SetUp() override {
    LibraryTest::SetUp();
    use_settings("local", {"space"}, false);
    auto file = [](std::string key, std::string snippet, std::string abbr, std::string content) {
      return File{.key = std::move(key),
                  .super_key = std::move(snippet),
                  .filename = abbr + ".txt",
                  .content = std::move(content),
                  .env = "plain",
                  .abbr = abbr};
    };
    std::vector<File> files = {
        file("file_id_01", "snippet_id_01", "ml", "Dear team, thanks"),
        file("file_id_02", "snippet_id_01", "sig", "Best regards\nCafé"),
        file("file_id_03", "snippet_id_02", "adr", "1 Main Street"),
        file("file_id_04", "snippet_id_03", "nt", "a note at home"),
        file("file_id_05", "snippet_id_04", "gone", "not live any more"),
        file("file_id_06", "snippet_id_04", "", "only spoken"),
        file("file_id_08", "snippet_id_05", "del", "deleted locally"),
        file("file_id_09", "snippet_id_06", "hm", "home text"),
        file("file_id_10", "snippet_id_07", "ÉCOLE", "école number 12"),
    };
    files[2].expand_in = ExpandIn{"-", {"term"}};
    files[2].hotkey = "ctrl+1";
    files[4].valid = 0;
    files[5].voice_alias = {"say hello"};
    for (const auto& f : files) ok(db_->put(f.key, f.serialize()));
    // A file that does not read, and one whose text is not UTF-8.
    ok(db_->put("file_id_07", "not json"));
    std::string bytes = file("file_id_12", "snippet_id_07", "raw", "caf\xE9 latin-1").serialize();
    ok(db_->put("file_id_12", bytes));

    auto snippet = [](std::string key, std::string group, std::string description,
                      std::vector<std::string> f) {
      return Snippet{.key = std::move(key),
                     .super_key = std::move(group),
                     .description = std::move(description),
                     .files = std::move(f)};
    };
    std::vector<Snippet> snippets = {
        snippet("snippet_id_01", "group_id_work", "mail",
                {"file_id_01", "file_id_02", "file_id_99"}),
        snippet("snippet_id_02", "group_id_inner", "address", {"file_id_03"}),
        snippet("snippet_id_03", "group_id_home", "note", {"file_id_04"}),
        snippet("snippet_id_04", "group_id_work", "not live",
                {"file_id_05", "file_id_06", "file_id_07"}),
        snippet("snippet_id_05", "group_id_work", "deleted", {"file_id_08"}),
        snippet("snippet_id_06", "group_id_home", "home", {"file_id_09"}),
        snippet("snippet_id_07", root_, "school", {"file_id_10", "file_id_11", "file_id_12"}),
    };
    snippets[4].flag = tvl_models::kSnippetDeletedLocally;
    for (const auto& s : snippets) ok(db_->put(s.key, s.serialize()));
    ok(db_->put("snippet_id_08", "{\"key\":"));  // listed, does not read

    Group work{.key = "group_id_work",
               .super_key = root_,
               .title = "Work",
               .children = {"snippet_id_01", "group_id_inner", "snippet_id_04", "snippet_id_05",
                            "snippet_id_08", "snippet_id_01"}};
    work.prefix = ";";
    work.expand_in = ExpandIn{"@", {"mail"}};
    Group inner{.key = "group_id_inner",
                .super_key = "group_id_work",
                .title = "Inner",
                .children = {"snippet_id_02", "group_id_work"}};
    inner.trigger_keys = std::vector<std::string>{"tab"};
    inner.enable_need_trigger_key = true;
    Group home{.key = "group_id_home",
               .super_key = root_,
               .title = "Home",
               .children = {"snippet_id_03", "snippet_id_06"}};
    home.cloud_shared_group_id = "S7";
    for (const auto& g : {work, inner, home}) ok(db_->put(g.key, g.serialize()));
    Group root = group(root_);
    // The address is listed here too, and the mail twice in Work: each
    // place it is met in yields its entries.
    root.children = {"group_id_work", "snippet_id_07", "group_id_home", "group_id_damaged",
                     "snippet_id_02"};
    ok(db_->put(root_, root.serialize()));
    ok(db_->put("group_id_damaged", "[1,2"));

    // The shared copy of Home: its note has a personal copy (file_id_04),
    // which yields the entry; its other file has none.
    const std::string sg = "shared_group_id_S7";
    const std::string s1 = "shared_snippet_id_S7_snippet_id_03";
    const std::string s2 = "shared_snippet_id_S7_snippet_id_06";
    File copy = files[3];
    copy.key = "shared_file_id_S7_file_id_04";
    copy.super_key = s1;
    copy.abbr = "shared-nt";
    File other = files[7];
    other.key = "shared_file_id_S7_file_id_09";
    other.super_key = s2;
    other.abbr = "shared-hm";
    ok(db_->put(copy.key, copy.serialize()));
    ok(db_->put(other.key, other.serialize()));
    ok(db_->put(s1, snippet(s1, sg, "shared note", {copy.key}).serialize()));
    ok(db_->put(s2, snippet(s2, sg, "shared home", {other.key}).serialize()));
    Group team{.key = sg, .title = "Team", .children = {s1, s2}};
    team.prefix = "!";
    ok(db_->put(sg, team.serialize()));
    ok(db_->flush());
  }

  // An entry as the trigger commands answer it, the root group by name:
  // its key is the account's.
  Lines entries(Database& db) {
    Lines out;
    for (const auto& e : ok(db.trigger_files(*ok(db.reset_triggers())))) {
      auto read = nlohmann::json::parse(e.serialize());
      const std::string group =
          read["groupKey"] == root_ ? "(root)" : std::string(read["groupKey"]);
      read.erase("groupKey");
      out.push_back(group + " " + read.dump());
    }
    return out;
  }

  // The hits in order: each snippet's description and its files' keys.
  Lines hits(Database& db, std::string_view keyword, const std::optional<SearchFilter>& filter) {
    Lines out;
    for (const auto& hit : ok(db.search_snippets_with_files(keyword, filter))) {
      std::string line = hit.snippet.description + ":";
      for (const auto& f : hit.files) line += " " + f.key;
      out.push_back(line);
    }
    return out;
  }
};

// A snapshot's number comes round again after 65,535 others: no entry
// that an earlier snapshot of that number held in view (a view of the map
// that ended with it) reads as in view of the new one, which reads each
// text from the store as it is.
TEST_F(LibraryReadingTest, NoEntryReadsInViewOfALaterSnapshotOfTheSameNumber) {
  LibraryCache& cache = detail_state(*db_).library_cache;
  // The entries of the library one snapshot holds in view, and its number.
  std::vector<std::pair<std::string, std::uint16_t>> viewed;
  {
    auto snapshot = LibrarySnapshot::load(*db_);
    ASSERT_TRUE(snapshot);
    cache.entries().each([&](LibraryCache::Entries::Row& row) {
      if (!is_library_key(row.key)) return;
      auto text = snapshot->text(row.key, row.value);
      if (text && *text && row.value.viewed_in != 0) viewed.emplace_back(row.key, row.value.viewed_in);
    });
  }
  ASSERT_FALSE(viewed.empty());
  const std::uint16_t number = viewed.front().second;
  for (std::uint32_t i = 1; i < LibraryCache::kLastNumber; ++i) ASSERT_TRUE(LibrarySnapshot::load(*db_));
  {
    auto snapshot = LibrarySnapshot::load(*db_);
    ASSERT_TRUE(snapshot);
    for (const auto& [key, in] : viewed) {
      ASSERT_EQ(in, number) << key;
      LibraryCache::Entries::Row* row = cache.entries().find(key);
      ASSERT_NE(row, nullptr) << key;
      EXPECT_NE(row->value.viewed_in, number) << key;
      auto text = snapshot->text(key, row->value);
      ASSERT_TRUE(text && *text) << key;
      EXPECT_EQ(std::string(**text), ok(db_->get(key)).value_or("")) << key;
    }
  }
}

TEST_F(LibraryReadingTest, TheTriggerListIsPinnedEntryByEntry) {
  const Lines expected =
      {
          R"j(group_id_work {"abbr":"ml","abbrMatch":null,"abbrPrefix":";ml","content":"Dear team, thanks","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"@","value":["mail"]},"expandWhen":null,"filename":"ml.txt","hotkey":null,"key":"file_id_01","language":null,"prefix":";","size":null,"snippetTitle":"mail","superKey":"snippet_id_01","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(group_id_work {"abbr":"sig","abbrMatch":null,"abbrPrefix":";sig","content":"Best regards\nCafé","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"@","value":["mail"]},"expandWhen":null,"filename":"sig.txt","hotkey":null,"key":"file_id_02","language":null,"prefix":";","size":null,"snippetTitle":"mail","superKey":"snippet_id_01","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(group_id_inner {"abbr":"adr","abbrMatch":null,"abbrPrefix":"adr","content":"1 Main Street","effectiveEnableTriggerKey":true,"effectiveTriggerKeys":["tab"],"env":"plain","expandIn":{"type":"-","value":["term"]},"expandWhen":null,"filename":"adr.txt","hotkey":"ctrl+1","key":"file_id_03","language":null,"prefix":"","size":null,"snippetTitle":"address","superKey":"snippet_id_02","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(group_id_work {"abbr":"","abbrMatch":null,"abbrPrefix":";","content":"only spoken","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"@","value":["mail"]},"expandWhen":null,"filename":".txt","hotkey":null,"key":"file_id_06","language":null,"prefix":";","size":null,"snippetTitle":"not live","superKey":"snippet_id_04","type":null,"valid":1,"voiceAlias":["say hello"]})j",
          R"j(group_id_work {"abbr":"ml","abbrMatch":null,"abbrPrefix":";ml","content":"Dear team, thanks","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"@","value":["mail"]},"expandWhen":null,"filename":"ml.txt","hotkey":null,"key":"file_id_01","language":null,"prefix":";","size":null,"snippetTitle":"mail","superKey":"snippet_id_01","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(group_id_work {"abbr":"sig","abbrMatch":null,"abbrPrefix":";sig","content":"Best regards\nCafé","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"@","value":["mail"]},"expandWhen":null,"filename":"sig.txt","hotkey":null,"key":"file_id_02","language":null,"prefix":";","size":null,"snippetTitle":"mail","superKey":"snippet_id_01","type":null,"valid":1,"voiceAlias":[]})j",
          R"j((root) {"abbr":"ÉCOLE","abbrMatch":null,"abbrPrefix":"ÉCOLE","content":"école number 12","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"*","value":[]},"expandWhen":null,"filename":"ÉCOLE.txt","hotkey":null,"key":"file_id_10","language":null,"prefix":"","size":null,"snippetTitle":"school","superKey":"snippet_id_07","type":null,"valid":1,"voiceAlias":[]})j",
          R"j((root) {"abbr":"raw","abbrMatch":null,"abbrPrefix":"raw","content":"caf� latin-1","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"*","value":[]},"expandWhen":null,"filename":"raw.txt","hotkey":null,"key":"file_id_12","language":null,"prefix":"","size":null,"snippetTitle":"school","superKey":"snippet_id_07","type":null,"valid":1,"voiceAlias":[]})j",
          R"j((root) {"abbr":"adr","abbrMatch":null,"abbrPrefix":"adr","content":"1 Main Street","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"-","value":["term"]},"expandWhen":null,"filename":"adr.txt","hotkey":"ctrl+1","key":"file_id_03","language":null,"prefix":"","size":null,"snippetTitle":"address","superKey":"snippet_id_02","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(shared_group_id_S7 {"abbr":"shared-nt","abbrMatch":null,"abbrPrefix":"!shared-nt","content":"a note at home","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"*","value":[]},"expandWhen":null,"filename":"nt.txt","hotkey":null,"key":"shared_file_id_S7_file_id_04","language":null,"prefix":"!","size":null,"snippetTitle":"shared note","superKey":"shared_snippet_id_S7_snippet_id_03","type":null,"valid":1,"voiceAlias":[]})j",
          R"j(shared_group_id_S7 {"abbr":"shared-hm","abbrMatch":null,"abbrPrefix":"!shared-hm","content":"home text","effectiveEnableTriggerKey":false,"effectiveTriggerKeys":["space"],"env":"plain","expandIn":{"type":"*","value":[]},"expandWhen":null,"filename":"hm.txt","hotkey":null,"key":"shared_file_id_S7_file_id_09","language":null,"prefix":"!","size":null,"snippetTitle":"shared home","superKey":"shared_snippet_id_S7_snippet_id_06","type":null,"valid":1,"voiceAlias":[]})j",
      };
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  fresh->set_user_id(db_->get_user_id());
  const Lines cold = entries(*fresh);
  EXPECT_EQ(cold, expected);
  // Read again, and by the handle that wrote every record.
  EXPECT_EQ(entries(*fresh), cold);
  EXPECT_EQ(entries(*db_), cold);
}

// A snippet of more files than a read asks for at once, with keys absent,
// not live and not read among them before and after that many: its entries
// are its live files in its order, and each file it lists, absent or
// stored, brings the next build up to it when written.
TEST_F(LibraryReadingTest, ASnippetOfManyFilesYieldsItsLiveOnesInOrderAndFollowsEachOfThem) {
  auto live_file = [](std::string key, std::string abbr) {
    return File{.key = std::move(key),
                .super_key = "snippet_id_08",
                .filename = abbr + ".txt",
                .content = "text of " + abbr,
                .env = "plain",
                .abbr = abbr};
  };
  for (const auto& f : {live_file("file_id_70", "a0"), live_file("file_id_71", "a1"), live_file("file_id_72", "a2")})
    ok(db_->put(f.key, f.serialize()));
  Snippet many{.key = "snippet_id_08",
               .super_key = "group_id_work",
               .description = "many",
               .files = {"file_id_70", "file_id_80", "file_id_05", "file_id_07", "file_id_71", "file_id_72",
                         "file_id_73"}};
  ok(db_->put(many.key, many.serialize()));
  Group work = group("group_id_work");
  work.children.push_back(many.key);
  ok(db_->put(work.key, work.serialize()));

  // The key and abbreviation of each entry of that snippet, in order.
  auto of_many = [&](Database& db) {
    Lines out;
    for (const auto& line : entries(db)) {
      auto read = nlohmann::json::parse(line.substr(line.find(' ') + 1));
      if (read["superKey"] == many.key) out.push_back(std::string(read["key"]) + " " + std::string(read["abbr"]));
    }
    return out;
  };
  File changed = live_file("file_id_72", "a2-new");
  File gone = live_file("file_id_70", "a0");
  gone.valid = 0;
  const struct {
    const char* change;
    std::function<void()> write;
    Lines expected;
  } steps[] = {
      {"nothing", [] {}, {"file_id_70 a0", "file_id_71 a1", "file_id_72 a2"}},
      {"the last file, absent, written",
       [&] { ok(db_->put("file_id_73", live_file("file_id_73", "a3").serialize())); },
       {"file_id_70 a0", "file_id_71 a1", "file_id_72 a2", "file_id_73 a3"}},
      {"a file after the first four changed",
       [&] { ok(db_->put(changed.key, changed.serialize())); },
       {"file_id_70 a0", "file_id_71 a1", "file_id_72 a2-new", "file_id_73 a3"}},
      {"an absent file among the first four written",
       [&] { ok(db_->put("file_id_80", live_file("file_id_80", "b0").serialize())); },
       {"file_id_70 a0", "file_id_80 b0", "file_id_71 a1", "file_id_72 a2-new", "file_id_73 a3"}},
      {"the first file no longer live",
       [&] { ok(db_->put(gone.key, gone.serialize())); },
       {"file_id_80 b0", "file_id_71 a1", "file_id_72 a2-new", "file_id_73 a3"}},
  };
  for (const auto& step : steps) {
    step.write();
    ok(db_->flush());
    // The work group is met twice in the tree: its entries come twice.
    Lines expected = step.expected;
    expected.insert(expected.end(), step.expected.begin(), step.expected.end());
    EXPECT_EQ(of_many(*db_), expected) << "after " << step.change;
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    EXPECT_EQ(of_many(*fresh), expected) << "after " << step.change << ", read by a fresh handle";
  }
}

// Each entry keeps only what expansion reads; what it answers must be what
// the whole record made from the stored file, snippet and group answers,
// and the entries of one group share that group's options.
TEST_F(LibraryReadingTest, EachEntryAnswersAsTheWholeRecordOfItsFile) {
  const auto settings = ok(db_->get_config());
  const TriggerList list = ok(db_->reset_triggers());
  const auto whole = ok(db_->trigger_files(*list));
  ASSERT_EQ(whole.size(), list->size());
  ASSERT_FALSE(list->empty());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const TriggerEntry& entry = (*list)[i];
    SCOPED_TRACE(std::string(entry.file_key()) + " in " + entry.group_key());
    const auto stored = ok(db_->get_file(entry.file_key()));
    const auto snippet = ok(db_->get_snippet_raw(entry.snippet_key()));
    const auto group = ok(db_->get_group(entry.group_key()));
    ASSERT_TRUE(stored && snippet && group);
    const auto made = tvl_models::TriggerFile::make(*stored, *group, *snippet, settings.trigger_keys,
                                                    settings.enable_need_trigger_key);
    EXPECT_EQ(whole[i], made);
    EXPECT_EQ(whole[i].serialize(), made.serialize());
    EXPECT_EQ(db_->current_content(entry).value(), stored->content);
    for (std::size_t j = 0; j < i; ++j) {
      const TriggerEntry& earlier = (*list)[j];
      if (earlier.group_key() == entry.group_key() && earlier.expand_in() == entry.expand_in()) {
        EXPECT_EQ(earlier.context.get(), entry.context.get()) << "options of " << earlier.file_key() << " copied";
      }
    }
  }
}

// The contents and whole records of a list read all at once answer as the
// entries read one by one, also after the list was built and its files
// changed: a content edited, a file removed, one no longer live, an
// abbreviation changed, a second text with bytes that are not UTF-8, and a
// file that no longer reads.
TEST_F(LibraryReadingTest, ContentsReadAtOnceAnswerAsEachReadAlone) {
  const TriggerList list = ok(db_->reset_triggers());
  const auto changed = [&](std::string_view key, const std::function<void(File&)>& change) {
    auto stored = ok(db_->get_file(key));
    ASSERT_TRUE(stored) << key;
    change(*stored);
    ok(db_->put(key, stored->serialize()));
  };
  const auto each_alone = [&] {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = 0; i < list->size(); ++i) {
      // What the inline search took of a content that gave an error.
      auto content = db_->current_content((*list)[i]);
      if (content && *content) out.emplace_back(i, **content);
    }
    return out;
  };
  // In the list's order: they are read in the store's.
  const auto all_at_once = [&] {
    std::vector<std::pair<std::size_t, std::string>> out;
    ok(db_->current_contents(*list, [&](std::size_t i, std::string_view content) { out.emplace_back(i, content); }));
    std::ranges::sort(out);
    return out;
  };
  // `trigger_files` of one entry at a time.
  const auto whole_alone = [&]() -> DbResult<std::vector<tvl_models::TriggerFile>> {
    std::vector<tvl_models::TriggerFile> out;
    for (const TriggerEntry& entry : *list) {
      auto one = db_->trigger_files(std::span(&entry, 1));
      if (!one) return std::unexpected(one.error());
      out.push_back(std::move(one->at(0)));
    }
    return out;
  };
  const auto serialized = [](const DbResult<std::vector<tvl_models::TriggerFile>>& files) {
    if (!files) return "error: " + files.error().text();
    std::string out;
    for (const auto& f : *files) out += f.serialize() + "\n";
    return out;
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"as built", [] {}},
      {"a content edited", [&] { changed("file_id_01", [](File& f) { f.content = "Dear all"; }); }},
      {"a file removed", [&] { ok(db_->remove_key("file_id_03")); }},
      {"a file no longer live", [&] { changed("file_id_02", [](File& f) { f.valid = 0; }); }},
      {"an abbreviation changed", [&] { changed("file_id_10", [](File& f) { f.abbr = "school"; }); }},
      // Besides file_id_12's: each repaired text read apart from the other.
      {"another content with bytes that are not UTF-8",
       [&] {
         auto stored = ok(db_->get_file("shared_file_id_S7_file_id_09"));
         ASSERT_TRUE(stored);
         std::string bytes = stored->serialize();
         const auto at = bytes.find("home text");
         ASSERT_NE(at, std::string::npos);
         bytes.replace(at, 4, "h\xF4me");
         ok(db_->put("shared_file_id_S7_file_id_09", bytes));
       }},
      {"a file that does not read", [&] { ok(db_->put("shared_file_id_S7_file_id_09", "{\"key\":1")); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    EXPECT_EQ(all_at_once(), each_alone());
    EXPECT_EQ(serialized(db_->trigger_files(*list)), serialized(whole_alone()));
    // The list's text written as it is read is the records' text.
    const auto records = db_->trigger_files(*list);
    const auto text = db_->trigger_files_text(*list);
    ASSERT_EQ(text.has_value(), records.has_value());
    if (text) {
      EXPECT_EQ(*text, tvl_models::json::write_text(*records));
    } else {
      EXPECT_EQ(text.error().text(), records.error().text());
    }
  }
  // Not every entry gave a content by the end, and the whole records failed
  // as the one file that does not read fails them.
  EXPECT_LT(all_at_once().size(), list->size());
  EXPECT_FALSE(db_->trigger_files(*list));
}

// The list written where the records lie is the snippets `get_snippets`
// reads, those of the groups asked for, written out one after the other:
// after every kind of change a record can take, and for every choice of
// groups (none, one, all).
TEST_F(LibraryReadingTest, TheSnippetListTextIsTheListedSnippetsWrittenOut) {
  const auto as_read = [&](const std::function<bool(const std::string&)>& keep) -> std::string {
    auto snippets = db_->get_snippets();
    if (!snippets) return "error: " + snippets.error().text();
    std::string out = "[";
    for (const auto& s : *snippets) {
      if (!keep(s.super_key)) continue;
      if (out.size() > 1) out += ",";
      out += s.serialize();
    }
    return out + "]";
  };
  const auto as_written = [&](const std::function<bool(const std::string&)>& keep) -> std::string {
    auto text = db_->snippets_text(keep);
    return text ? *text : "error: " + text.error().text();
  };
  const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> choices = {
      {"every group", [](const std::string&) { return true; }},
      {"Work alone", [](const std::string& group) { return group == "group_id_work"; }},
      {"the shared copy alone", [](const std::string& group) { return group == "shared_group_id_S7"; }},
      {"none", [](const std::string&) { return false; }},
  };
  const auto changed = [&](std::string_view key, const std::function<void(std::string&)>& change) {
    std::string text = ok(db_->get(key)).value();
    change(text);
    ok(db_->put(key, text));
  };
  const auto replaced = [](std::string_view from, std::string_view to) {
    return [from = std::string(from), to = std::string(to)](std::string& text) {
      const auto at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"as seeded", [] {}},
      // Still live, as its text repaired reads.
      {"a file's text not UTF-8", [&] { changed("file_id_02", replaced("Best", "B\xF4st")); }},
      {"a file no longer live", [&] { changed("file_id_01", replaced("\"valid\":1", "\"valid\":0")); }},
      {"a file removed", [&] { ok(db_->remove_key("file_id_03")); }},
      {"a file that stops reading", [&] { ok(db_->put("file_id_09", "{\"key\":")); }},
      {"a snippet's text not UTF-8", [&] { changed("snippet_id_06", replaced("\"home\"", "\"h\xF4me\"")); }},
      // Both repaired, each written again without its files that are not
      // live, from its own text.
      {"another snippet's text not UTF-8",
       [&] { changed("snippet_id_04", replaced("\"not live\"", "\"n\xF4t live\"")); }},
      // Stored otherwise than it is written: listed as it is written.
      {"a snippet stored with spaces and an escape",
       [&] {
         changed("snippet_id_05", [](std::string& text) { text.insert(1, " "); });
         changed("snippet_id_05", replaced("\"deleted\"", "\"d\\u0065leted\""));
       }},
      {"a snippet stored with its members in another order",
       [&] {
         changed("snippet_id_01", replaced("{\"key\":\"snippet_id_01\",", "{"));
         changed("snippet_id_01", replaced("}", ",\"key\":\"snippet_id_01\"}"));
       }},
      {"a snippet that stops reading", [&] { ok(db_->put("snippet_id_03", "[1,")); }},
      {"a snippet removed", [&] { ok(db_->remove_key("snippet_id_02")); }},
      {"a group that stops reading", [&] { ok(db_->put("group_id_inner", "{")); }},
      {"a snippet moved to another group", [&] { changed("snippet_id_07", replaced(root_, "group_id_work")); }},
      // Listed in Work after a snippet of Work's own.
      {"a snippet of another group listed",
       [&] { changed("snippet_id_04", replaced("group_id_work", "group_id_home")); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    for (const auto& [chosen, keep] : choices) {
      SCOPED_TRACE(name + ", " + chosen);
      EXPECT_EQ(as_written(keep), as_read(keep));
    }
  }
  EXPECT_EQ(as_written(choices[3].second), "[]");
  // The account without a root has no snippets; a root that does not read
  // fails the list as it fails the snippets' read.
  db_->set_user_id("nobody");
  EXPECT_EQ(as_written(choices[0].second), "[]");
  db_->set_user_id("local");
  ok(db_->put(root_, "{\"key\":"));
  EXPECT_EQ(as_written(choices[0].second), as_read(choices[0].second));
  EXPECT_TRUE(as_written(choices[0].second).starts_with("error: "));
}

// A library large enough to be written on several threads, each part in a
// read of its own: the text is the snippets' in order, and with writes
// landing all the while every list shows one state of the store whole.
TEST(SnippetListText, ALargeLibraryIsWrittenInOrderAsOfWhenItBegan) {
  tvl_testing::TempDir dir;
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  // Read as a library too large to keep in the map is, which gives back
  // what it read.
  options.read_library_through_file_above = 0;
  auto db = ok(Database::open(dir.path().string(), options));
  const std::string root_key = ok(db->create_root_group());
  Group root = ok(db->get_group(root_key)).value();
  constexpr int kGroups = 4;
  constexpr int kEach = 4200;  // four parts, of at least 4,096 snippets each
  std::vector<KeyWrite> writes;
  std::vector<std::string> last_keys;
  for (int g = 0; g < kGroups; ++g) {
    Group group{.key = "group_id_" + std::to_string(g), .super_key = root_key, .title = "g" + std::to_string(g)};
    for (int i = 0; i < kEach; ++i) {
      const std::string n = std::to_string(g) + "_" + std::to_string(i);
      File file{.key = "file_id_" + n, .super_key = "snippet_id_" + n, .filename = "f.txt", .content = "c" + n,
                .env = "plain", .abbr = "a" + n};
      file.valid = i % 7 == 0 ? 0 : 1;
      Snippet snippet{.key = "snippet_id_" + n, .super_key = group.key, .description = "d" + n,
                      .files = {file.key, "file_id_missing_" + n}};
      writes.push_back({file.key, file.serialize()});
      writes.push_back({snippet.key, snippet.serialize()});
      group.children.push_back(snippet.key);
    }
    last_keys.push_back(group.children.back());
    writes.push_back({group.key, group.serialize()});
    root.children.push_back(group.key);
  }
  writes.push_back({root_key, root.serialize()});
  ok(db->apply(writes));

  const auto all = [](const std::string&) { return true; };
  // What the walk and every part read of the map is given back once the
  // list is written: what stays is the tree's inner pages and little else.
  ok(db->release_read_memory());
  const auto expected = ok(db->snippets_text(all));
  {
    const auto store_file = dir.path() / "data.mdb";
    const std::size_t store_kib = std::filesystem::file_size(store_file) / 1024;
    ASSERT_GE(store_kib, std::size_t{4096});
    EXPECT_LE(tvl_testing::resident_kib_of_mapped(store_file), store_kib / 4) << "of " << store_kib << " KiB";
  }
  {
    auto snippets = ok(db->get_snippets());
    ASSERT_EQ(snippets.size(), std::size_t{kGroups * kEach});
    std::string read = "[";
    for (const auto& s : snippets) read += (read.size() > 1 ? "," : "") + s.serialize();
    ASSERT_EQ(expected, read + "]");
  }
  // Each batch describes the last snippet of every group (and so of each
  // part) anew, all four alike: a list whose parts were read in different
  // states of the store shows two descriptions among them.
  const auto describe_last = [&](const std::string& description) {
    std::vector<KeyWrite> edits;
    for (const auto& key : last_keys) {
      Snippet s = ok(db->get_snippet_raw(key)).value();
      s.description = description;
      edits.push_back({key, s.serialize()});
    }
    ok(db->apply(edits));
  };
  describe_last("before");
  std::atomic<int> batches{0};
  // Stopped and joined as the test ends, however it ends.
  std::jthread writer([&](const std::stop_token& stop) {
    for (int round = 0; !stop.stop_requested(); ++round) {
      describe_last("round " + std::to_string(round));
      ++batches;
      // Now and then: a list that meets no write is written side by side.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int list = 0; list < 12; ++list) {
    const auto text = ok(db->snippets_text(all));
    std::set<std::string> rounds;
    for (const auto& key : last_keys) {
      const auto record = text.find("{\"key\":\"" + key + "\"");
      ASSERT_NE(record, std::string::npos) << key;
      const std::string_view field = "\"description\":\"";
      const auto from = text.find(field, record) + field.size();
      rounds.insert(text.substr(from, text.find('"', from) - from));
    }
    std::string seen;
    for (const auto& r : rounds) seen += " \"" + r + "\"";
    ASSERT_EQ(rounds.size(), 1u) << "list " << list << " after " << batches << " batches:" << seen;
  }
  writer.request_stop();
  writer.join();
  EXPECT_GT(batches.load(), 1);
}

// A root of many groups is walked in runs of its children side by side:
// whatever the tree lists twice, below itself or across the runs, the
// list is the one walk's, snippet for snippet, as `get_snippets` reads.
TEST(SnippetListText, ATreeOfManyGroupsListsAsOneWalkMeetsIt) {
  constexpr int kTop = 24;
  const auto top = [](int t) { return "group_id_t" + std::to_string(t); };
  const auto sub = [&](int t) { return top(t) + "_sub"; };
  struct Tree {
    Group root;
    std::map<std::string, Group> groups;
  };
  const std::vector<std::pair<std::string, std::function<void(Tree&)>>> shapes = {
      {"each group listed once", [](Tree&) {}},
      {"a group listed in two runs", [&](Tree& t) { t.groups[top(20)].children.push_back(sub(3)); }},
      {"a later group met first below an earlier one",
       [&](Tree& t) { t.groups[sub(1)].children.push_back(top(22)); }},
      {"an earlier group listed again further on", [&](Tree& t) { t.groups[top(21)].children.push_back(top(2)); }},
      {"the root listed below", [&](Tree& t) { t.groups[sub(10)].children.push_back(t.root.key); }},
      {"the root listing one group twice", [&](Tree& t) { t.root.children.push_back(top(5)); }},
      {"a snippet listed in two runs",
       [&](Tree& t) { t.groups[top(19)].children.push_back("snippet_id_" + std::to_string(4) + "_0"); }},
      {"a group missing and one that does not read in two runs",
       [&](Tree& t) {
         t.root.children.insert(t.root.children.begin() + 3, "group_id_missing");
         t.root.children.insert(t.root.children.begin() + 4, "group_id_broken");
         t.groups[top(15)].children.push_back("group_id_broken");
         t.groups[top(16)].children.push_back("group_id_missing");
       }},
  };
  const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> choices = {
      {"every group", [](const std::string&) { return true; }},
      {"the sub-groups alone", [](const std::string& group) { return group.ends_with("_sub"); }},
  };
  for (const auto& [shape, change] : shapes) {
    SCOPED_TRACE(shape);
    tvl_testing::TempDir dir;
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = ok(Database::open(dir.path().string(), options));
    Tree tree{.root = ok(db->get_group(ok(db->create_root_group()))).value(), .groups = {}};
    std::vector<KeyWrite> writes;
    const auto add_snippet = [&](Group& group, const std::string& n) {
      const Snippet snippet{.key = "snippet_id_" + n, .super_key = group.key, .description = "d" + n,
                            .files = {"file_id_" + n}};
      const File file{.key = "file_id_" + n, .super_key = snippet.key, .filename = "f.txt", .content = "c" + n,
                      .env = "plain", .abbr = "a" + n};
      writes.push_back({file.key, file.serialize()});
      writes.push_back({snippet.key, snippet.serialize()});
      group.children.push_back(snippet.key);
    };
    for (int t = 0; t < kTop; ++t) {
      if (t % 6 == 0) add_snippet(tree.root, "root_" + std::to_string(t));
      Group& upper = tree.groups[top(t)] = Group{.key = top(t), .super_key = tree.root.key, .title = top(t)};
      Group& lower = tree.groups[sub(t)] = Group{.key = sub(t), .super_key = upper.key, .title = sub(t)};
      add_snippet(upper, std::to_string(t) + "_0");
      upper.children.push_back(lower.key);
      add_snippet(lower, std::to_string(t) + "_s");
      add_snippet(upper, std::to_string(t) + "_1");
      tree.root.children.push_back(upper.key);
    }
    change(tree);
    for (const auto& [key, group] : tree.groups) writes.push_back({key, group.serialize()});
    writes.push_back({tree.root.key, tree.root.serialize()});
    writes.push_back({"group_id_broken", "{\"key\":"});
    ok(db->apply(writes));

    const auto snippets = ok(db->get_snippets());
    for (const auto& [chosen, keep] : choices) {
      SCOPED_TRACE(chosen);
      std::string read = "[";
      std::vector<std::string> read_keys;
      for (const auto& s : snippets) {
        if (!keep(s.super_key)) continue;
        read += (read.size() > 1 ? "," : "") + s.serialize();
        read_keys.push_back(s.key);
      }
      const auto text = ok(db->snippets_text(keep));
      // The keys first, for a short account of what differs.
      std::vector<std::string> keys;
      for (const auto& listed : nlohmann::json::parse(text)) keys.push_back(listed["key"]);
      EXPECT_EQ(keys, read_keys);
      EXPECT_TRUE(text == read + "]");
    }
  }
}

// A restore replaces the library: the list it leaves is what a fresh
// handle builds from the restored store, entry for entry, and nothing the
// list held before (an abbreviation only the old library had, a group's
// old prefix over a file that stays) matches once the restore has
// committed, not even while the list is rebuilt.
// Restored whole from its text, as a download hands it over, from a view
// of it, from a document read as a tree (a member given twice), and from
// one without a root group, for which the restore writes an empty one.
TEST_F(LibraryReadingTest, TheListAfterARestoreIsAFreshBuildsWithNothingOfTheOld) {
  const std::string document = ok(db_->backup());
  auto rootless = nlohmann::json::parse(document);
  rootless["root_group"] = nullptr;
  enum class Form { kHandedOver, kLent, kAsTree, kRootless };
  for (const Form form : {Form::kHandedOver, Form::kLent, Form::kAsTree, Form::kRootless}) {
    SCOPED_TRACE(form == Form::kHandedOver ? "handed over"
                 : form == Form::kLent     ? "lent"
                 : form == Form::kAsTree   ? "as a tree"
                                           : "without a root group");
    // The library as it is before the restore: the mail under another
    // prefix, and a snippet the document does not hold.
    auto work = ok(db_->get_group("group_id_work"));
    ASSERT_TRUE(work);
    work->prefix = "#";
    ok(db_->put(work->key, work->serialize()));
    const File only_old{.key = "file_id_old",
                        .super_key = "snippet_id_old",
                        .filename = "old.txt",
                        .content = "only before",
                        .env = "plain",
                        .abbr = "oldonly"};
    ok(db_->put(only_old.key, only_old.serialize()));
    ok(db_->put("snippet_id_old",
                Snippet{.key = "snippet_id_old", .super_key = root_, .files = {only_old.key}}.serialize()));
    auto root = ok(db_->get_group(root_));
    ASSERT_TRUE(root);
    root->children.push_back("snippet_id_old");
    ok(db_->put(root_, root->serialize()));
    const auto abbreviations = [](const TriggerList& list) {
      std::vector<std::string> out;
      for (const auto& e : *list) out.emplace_back(e.abbr_prefix());
      return out;
    };
    const auto before = abbreviations(ok(db_->reset_triggers()));
    ASSERT_NE(std::ranges::find(before, "#ml"), before.end());
    ASSERT_NE(std::ranges::find(before, "oldonly"), before.end());

    // Keys typed meanwhile: once the store holds the restored library, the
    // list they are matched against holds none of the old one.
    std::atomic<bool> restored_whole{false};
    std::atomic<int> old_matched{0};
    std::atomic<int> new_seen{0};
    std::thread typing([&] {
      while (!restored_whole.load()) {
        auto group = db_->get_group("group_id_work");
        if (!group || !*group || (*group)->prefix != ";") continue;
        ++new_seen;
        const auto matched = abbreviations(db_->get_match_triggers());
        if (std::ranges::find(matched, "#ml") != matched.end() ||
            std::ranges::find(matched, "oldonly") != matched.end()) {
          ++old_matched;
        }
      }
    });
    switch (form) {
      case Form::kHandedOver:
        ok(db_->restore(std::string(document)));
        break;
      case Form::kLent:
        ok(db_->restore(std::string_view(document)));
        break;
      case Form::kAsTree:
        ok(db_->restore(R"({"groups":[],)" + document.substr(1)));
        break;
      case Form::kRootless:
        ok(db_->restore(rootless.dump()));
        break;
    }
    restored_whole = true;
    typing.join();
    EXPECT_EQ(old_matched.load(), 0) << "of " << new_seen.load() << " lists matched after the commit";
    for (const TriggerList& list : {db_->get_triggers(), db_->get_match_triggers()}) {
      const auto after = abbreviations(list);
      EXPECT_EQ(std::ranges::find(after, "#ml"), after.end());
      EXPECT_EQ(std::ranges::find(after, "oldonly"), after.end());
      // Without its root the restored library holds no tree to list.
      if (form != Form::kRootless) {
        EXPECT_NE(std::ranges::find(after, ";ml"), after.end());
      }
    }
    Lines restored;
    for (const auto& e : ok(db_->trigger_files(*db_->get_triggers()))) restored.push_back(e.serialize());
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    Lines built;
    for (const auto& e : ok(fresh->trigger_files(*ok(fresh->reset_triggers())))) built.push_back(e.serialize());
    EXPECT_EQ(restored, built);
    EXPECT_EQ(built.empty(), form == Form::kRootless);
    EXPECT_TRUE(ok(db_->get_group(root_)));
    // The searches read the same records.
    EXPECT_EQ(hits(*db_, "", std::nullopt), hits(*fresh, "", std::nullopt));
  }
}

TEST_F(LibraryReadingTest, SearchesArePinnedHitByHitInEachMode) {
  const struct {
    const char* keyword;
    std::optional<SearchFilter> filter;
    Lines expected;
  } cases[] = {
      {"",
       std::nullopt,
       {"mail: file_id_01 file_id_02", "address: file_id_03", "not live: file_id_06",
        "mail: file_id_01 file_id_02", "school: file_id_10 file_id_12", "address: file_id_03",
        "shared note: shared_file_id_S7_file_id_04", "shared home: shared_file_id_S7_file_id_09"}},
      {"text", std::nullopt, {"shared home: shared_file_id_S7_file_id_09"}},
      {"TEXT", SearchFilter{.ignore_case = true}, {"shared home: shared_file_id_S7_file_id_09"}},
      {"^(Best|home)",
       SearchFilter{.use_regex = true},
       {"mail: file_id_01 file_id_02", "mail: file_id_01 file_id_02",
        "shared home: shared_file_id_S7_file_id_09"}},
      {"é",
       SearchFilter{.ignore_case = true},
       {"mail: file_id_01 file_id_02", "mail: file_id_01 file_id_02",
        "school: file_id_10 file_id_12"}},
      {"Team",
       SearchFilter{.scope = {"groupName"}},
       {"shared note: shared_file_id_S7_file_id_04", "shared home: shared_file_id_S7_file_id_09"}},
      {"caf", std::nullopt, {"school: file_id_10 file_id_12"}},
  };
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  fresh->set_user_id(db_->get_user_id());
  for (const auto& c : cases) {
    const Lines cold = hits(*fresh, c.keyword, c.filter);
    EXPECT_EQ(cold, c.expected) << "keyword: " << c.keyword;
    EXPECT_EQ(hits(*db_, c.keyword, c.filter), cold) << "keyword: " << c.keyword;
  }
}

// Every library answer of a handle that keeps reading while records
// change under it, against a handle that opens the store afresh after each
// change: texts met by an earlier walk are read again from the store as it
// is now, a record written with the same text keeps what was made of it,
// and a file under a key that is not UTF-8 still reads once the walk that
// met it is over.
// A listing of the whole library (the snippet lists the local API and the
// pages answer, the files, a back-up) keeps none of the snippets and files
// it read parsed in the library cache: at 100,000 snippets that was a
// parsed copy of each, beside the answer made of them, for as long as the
// program ran. The groups, which every walk reads, stay kept. Each listing
// on a handle that has read nothing yet, then again, answering the same.
TEST_F(LibraryReadingTest, ListingsKeepNoSnippetOrFileParsed) {
  const auto joined = [](const auto& records) {
    std::string out;
    for (const auto& r : records) out += r.serialize() + "\n";
    return out;
  };
  const struct {
    const char* listing;
    std::function<std::string(Database&)> list;
  } listings[] = {
      {"the snippets", [&](Database& db) { return joined(ok(db.get_snippets())); }},
      {"the snippets as stored", [&](Database& db) { return joined(ok(db.get_snippets_raw())); }},
      {"the files", [&](Database& db) { return joined(ok(db.get_files())); }},
      // Its library alone: the document also holds the time it was made.
      {"a back-up",
       [&](Database& db) {
         const auto document = nlohmann::json::parse(ok(db.backup()));
         return document["groups"].dump() + document["snippets"].dump() + document["files"].dump();
       }},
  };
  const auto kept_parsed = [](Database& db) {
    Lines kept;
    LibraryCache& cache = detail_state(db).library_cache;
    std::lock_guard lock(cache.mutex());
    cache.entries().each([&](LibraryCache::Entries::Row& row) {
      if (!LibraryCache::keeps_record(row.value)) return;
      const bool group = std::holds_alternative<std::shared_ptr<const KeptGroup>>(row.value.parsed);
      kept.push_back((group ? "group " : "") + std::string(row.key));
    });
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  for (const auto& l : listings) {
    SCOPED_TRACE(l.listing);
    const tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_NE(fresh, nullptr);
    const std::string first = l.list(*fresh);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(l.list(*fresh), first);
    EXPECT_EQ(l.list(*db_), first);
    const Lines kept = kept_parsed(*fresh);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const std::string& k) { return k.starts_with("group "); }))
        << ::testing::PrintToString(kept);
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), "group group_id_work") != kept.end())
        << ::testing::PrintToString(kept);
  }
}

TEST_F(LibraryReadingTest, AHandleThatReadOnAnswersAsAFreshOneAfterEachChange) {
  // Listed by the school snippet under a key the cache holds repaired; its
  // text is UTF-8, its key in the store is not.
  const std::string odd_key = std::string("file_id_\xFF") + "13";
  File odd{.key = std::string("file_id_\xEF\xBF\xBD") + "13",  // as the cache repairs it
           .super_key = "snippet_id_07",
           .filename = "odd.txt",
           .content = "under an odd key",
           .env = "plain",
           .abbr = "odd"};
  ok(db_->put(odd_key, odd.serialize()));
  Snippet school = *snippet_raw("snippet_id_07");
  school.files.push_back("file_id_Z13");
  std::string text = school.serialize();
  text.replace(text.find("file_id_Z13"), 11, odd_key);
  ok(db_->put("snippet_id_07", text));

  auto answers = [&](Database& db) {
    Lines out = entries(db);
    for (const auto& f : ok(db.get_files())) out.push_back("file " + f.key + " " + f.content);
    for (const auto& s : ok(db.get_snippets())) {
      std::string line = "snippet " + s.description + ":";
      for (const auto& k : s.files) line += " " + k;
      out.push_back(line);
    }
    for (const char* keyword : {"", "odd", "team"}) {
      for (auto& hit : hits(db, keyword, std::nullopt))
        out.push_back(std::string("hit ") + keyword + " " + hit);
    }
    return out;
  };
  auto changed_content = [](File f, std::string content) {
    f.content = std::move(content);
    return f.serialize();
  };
  std::string odd_content = odd.content;
  Snippet mail_snippet;
  const File mail = *file("file_id_01");
  const File sig = *file("file_id_02");
  const struct {
    const char* change;
    std::function<void()> write;
  } changes[] = {
      {"nothing", [] {}},
      {"an unlisted file", [&] { ok(db_->put("file_id_50", mail.serialize())); }},
      {"one content",
       [&] { ok(db_->put("file_id_01", changed_content(mail, "Dear team, see you"))); }},
      {"the same text again", [&] { ok(db_->put("file_id_02", sig.serialize())); }},
      {"a file removed", [&] { ok(db_->remove_key("file_id_03")); }},
      {"the odd file's content",
       [&] {
         odd_content = "odd, and new";
         ok(db_->put(odd_key, changed_content(odd, odd_content)));
       }},
      {"a content not UTF-8",
       [&] { ok(db_->put("file_id_02", changed_content(sig, "Best \xFF regards"))); }},
      // The file read repaired removed and another written in one step: the
      // new one takes the place the first one's entry left, and reads as
      // its own text, not as the repaired one.
      {"the file not UTF-8 removed and another written",
       [&] {
         ok(db_->remove_key("file_id_02"));
         ok(db_->put("file_id_51", changed_content(mail, "Plain again")));
       }},
      {"that file back as it was", [&] { ok(db_->put("file_id_02", sig.serialize())); }},
      {"its content not UTF-8 again",
       [&] { ok(db_->put("file_id_02", changed_content(sig, "Best \xFF regards"))); }},
      {"a group",
       [&] {
         Group work = group("group_id_work");
         work.title = "Work, renamed";
         ok(db_->put(work.key, work.serialize()));
       }},
      // The mail's first file moved to a key that sorts before every other
      // file, its old key gone: the place the old one left is taken by a
      // later key, and the snippet reads the new one.
      {"a file under a key that sorts elsewhere",
       [&] {
         File moved = *file("file_id_01");
         moved.key = "file_id_0";
         ok(db_->put(moved.key, moved.serialize()));
         ok(db_->remove_key("file_id_01"));
         Snippet listing = *snippet_raw("snippet_id_01");
         std::ranges::replace(listing.files, std::string("file_id_01"), moved.key);
         ok(db_->put(listing.key, listing.serialize()));
       }},
      // A personal group listing a snippet of the shared copy, and the
      // shared group listing a personal snippet: each read under the group
      // that lists it, with that group's options.
      {"children across the shared and personal groups",
       [&] {
         Group work = group("group_id_work");
         work.children.push_back("shared_snippet_id_S7_snippet_id_06");
         ok(db_->put(work.key, work.serialize()));
         Group team = group("shared_group_id_S7");
         team.children.push_back("snippet_id_02");
         ok(db_->put(team.key, team.serialize()));
       }},
      // A snippet removed and another written in one step, unlisted, in
      // the place the first one's record left: the first one is gone from
      // every answer; then it is back.
      {"a snippet removed and another written",
       [&] {
         mail_snippet = *snippet_raw("snippet_id_01");
         ok(db_->remove_key("snippet_id_01"));
         ok(db_->put("snippet_id_unlisted", mail_snippet.serialize()));
       }},
      {"that snippet back", [&] { ok(db_->put("snippet_id_01", mail_snippet.serialize())); }},
      // Many records written and then removed, each step read between:
      // most of the keys the cache copied are gone, and it copies the rest
      // anew.
      {"many unlisted files added",
       [&] {
         for (int i = 0; i < 1500; ++i)
           ok(db_->put("file_id_unlisted_" + std::string(120, 'u') + std::to_string(i), mail.serialize()));
       }},
      {"those files removed",
       [&] {
         for (int i = 0; i < 1500; ++i)
           ok(db_->remove_key("file_id_unlisted_" + std::string(120, 'u') + std::to_string(i)));
       }},
  };
  for (const auto& c : changes) {
    c.write();
    ok(db_->flush());
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    const Lines expected = answers(*fresh);
    EXPECT_EQ(answers(*db_), expected) << "after " << c.change;
    // Found by every walk, the fresh handle's after its first included.
    EXPECT_EQ(std::ranges::count(expected, "file " + odd.key + " " + odd_content), 1)
        << "after " << c.change;
    EXPECT_EQ(std::ranges::count(expected, "snippet school: file_id_10 file_id_12 " + odd.key), 1)
        << "after " << c.change;
  }
  EXPECT_EQ(answers(*db_), answers(*db_));
}

// What a walk read of the store is given back after it (the pages of the
// store's file mapped in, the allocator's free memory) while readers go
// on: a read that holds texts in the map across it, readers on another
// thread meanwhile, and the reads after it answer as before; a change
// after it reads as a fresh handle reads it.
TEST_F(LibraryReadingTest, ReadersAnswerAsBeforeAcrossTheReleaseOfWhatTheyRead) {
  const TriggerList list = ok(db_->reset_triggers());
  auto answers = [&](Database& db) {
    Lines out = entries(db);
    for (const auto& f : ok(db.get_files())) out.push_back("file " + f.key + " " + f.content);
    for (const char* keyword : {"", "team", "école"}) {
      for (auto& hit : hits(db, keyword, std::nullopt)) out.push_back(std::string("hit ") + keyword + " " + hit);
    }
    return out;
  };
  const Lines before = answers(*db_);
  std::vector<std::pair<std::size_t, std::string>> alone;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (auto content = ok(db_->current_content((*list)[i]))) alone.emplace_back(i, *content);
  }
  ASSERT_FALSE(alone.empty());
  // Released in the middle of a read whose texts lie in the map, each text
  // read only after it.
  std::vector<std::pair<std::size_t, std::string>> read_across;
  ok(db_->current_contents(*list, [&](std::size_t i, std::string_view content) {
    ok(db_->release_read_memory());
    read_across.emplace_back(i, std::string(content));
  }));
  std::ranges::sort(read_across);
  EXPECT_EQ(read_across, alone);
  // Readers on another thread while it is given back again and again.
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread reader([&] {
    while (!done) {
      EXPECT_EQ(answers(*db_), before);
      ++rounds;
    }
  });
  while (rounds < 5) ok(db_->release_read_memory());
  done = true;
  reader.join();
  EXPECT_EQ(answers(*db_), before);
  // A change after it.
  File mail = *file("file_id_01");
  mail.content = "Dear team, after the release";
  ok(db_->put(mail.key, mail.serialize()));
  ok(db_->flush());
  ok(db_->release_read_memory());
  tvl_testing::TempDir copy;
  auto fresh = fresh_copy(copy);
  ASSERT_TRUE(fresh);
  fresh->set_user_id(db_->get_user_id());
  EXPECT_EQ(answers(*db_), answers(*fresh));
  EXPECT_NE(answers(*db_), before);
}

// Restores replacing the library back and forth while a reader on another
// thread searches it: each search finds one library or the other, whole;
// after each restore the handle answers as a fresh one, also for the same
// text written again and for a new one; and a handle that never walked the
// library before a restore reads it as a fresh one does.
TEST_F(LibraryReadingTest, ReadersDuringRestoresFindOneLibraryWhole) {
  // Every hit with its files' contents, read in one walk.
  auto found = [](const Database& db) {
    Lines out;
    for (const auto& hit : ok(db.search_snippets_with_files("", std::nullopt))) {
      std::string line = hit.snippet.description + ":";
      for (const auto& f : hit.files) line += " " + f.key + "=" + f.content;
      out.push_back(line);
    }
    return out;
  };
  auto answers = [&](Database& db) {
    Lines out = entries(db);
    for (const auto& f : ok(db.get_files())) out.push_back("file " + f.key + " " + f.content);
    for (auto& line : found(db)) out.push_back("hit " + line);
    return out;
  };
  auto as_fresh = [&](const char* after) {
    ok(db_->flush());
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    EXPECT_EQ(answers(*db_), answers(*fresh)) << "after " << after;
  };
  const std::string first = ok(db_->backup());
  const Lines first_found = found(*db_);
  // The second library differs in a file, a snippet and a group.
  File mail = *file("file_id_01");
  mail.content = "Dear team, the second library";
  ok(db_->put(mail.key, mail.serialize()));
  Snippet note = *snippet_raw("snippet_id_03");
  note.description = "note, second";
  ok(db_->put(note.key, note.serialize()));
  Group home = group("group_id_home");
  home.title = "Home, second";
  ok(db_->put(home.key, home.serialize()));
  ok(db_->flush());
  const std::string second = ok(db_->backup());
  const Lines second_found = found(*db_);
  ASSERT_NE(first_found, second_found);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      const Lines now = found(*db_);
      if (now != first_found && now != second_found) ++mixed;
      ++reads;
    }
  });
  for (int i = 0; i < 6 || reads < 6; ++i) {
    ok(db_->restore(std::string(i % 2 == 0 ? first : second)));
    if (i < 2) as_fresh(i == 0 ? "the first restore" : "the second restore");
  }
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " searches";

  // Written after a restore: the same text as restored, then a new one.
  ok(db_->restore(std::string(first)));
  const File restored = *file("file_id_02");
  ok(db_->put(restored.key, restored.serialize()));
  as_fresh("the restored text written again");
  File changed = restored;
  changed.content = "Best regards, after the restore";
  ok(db_->put(changed.key, changed.serialize()));
  as_fresh("a text written after the restore");

  // Restored before its first walk.
  tvl_testing::TempDir copy;
  auto unread = fresh_copy(copy);
  ASSERT_TRUE(unread);
  unread->set_user_id(db_->get_user_id());
  ok(unread->restore(std::string(second)));
  EXPECT_EQ(found(*unread), second_found);
}

// Listings taken while restores replace the library back and forth, the
// second library with a snippet moved to the top, a new one there and a
// file changed, each document written in one pass or read as a tree: each
// listing finds one library or the other, whole, also where it walks the
// groups anew and meets what the library cache kept of the snippets.
TEST_F(LibraryReadingTest, ListingsDuringRestoresFindOneLibraryWhole) {
  auto listed = [](const Database& db) {
    Lines out;
    for (const auto& f : ok(db.get_files())) out.push_back(f.key + "=" + f.content);
    return out;
  };
  const std::string first = ok(db_->backup());
  const Lines first_listed = listed(*db_);
  ok(db_->move_snippet("snippet_id_06", root_));
  File mail = *file("file_id_01");
  mail.content = "Dear team, the second library";
  ok(db_->put(mail.key, mail.serialize()));
  ok(db_->create_snippet(
      root_, R"({"description":"new","files":[{"filename":"n.txt","content":"new text","env":"plain","abbr":"nw"}],"public":false})"));
  const std::string second = ok(db_->backup());
  const Lines second_listed = listed(*db_);
  ASSERT_NE(first_listed, second_listed);

  // Each also with a member given twice, which a restore reads as a tree.
  const auto as_tree = [](const std::string& document) {
    return "{\"version\": \"2.0\"," + document.substr(document.find('{') + 1);
  };
  const std::string documents[] = {first, second, as_tree(first), as_tree(second)};
  std::atomic<bool> done{false};
  std::atomic<int> restores{0};
  std::thread restorer([&] {
    while (!done) {
      ok(db_->restore(std::string(documents[restores % 4])));
      ++restores;
    }
  });
  int reads = 0;
  int mixed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mixed == 0 && (restores < 400 || reads < 400) && std::chrono::steady_clock::now() < until) {
    const Lines now = listed(*db_);
    if (now != first_listed && now != second_listed) ++mixed;
    ++reads;
  }
  done = true;
  restorer.join();
  EXPECT_EQ(mixed, 0) << "after " << reads << " listings and " << restores.load() << " restores";
}

// A file that several snippets list is read with each: a change of it must
// reach every one of them, also after a scan has let go of the first
// snippet that read it, and of the last one.
TEST_F(LibraryReadingTest, AFileListedBySeveralSnippetsReachesEachOfThemAfterOneIsGone) {
  const File base = *file("file_id_09");
  File shared = base;
  shared.key = "file_id_40";
  shared.super_key = "snippet_id_41";
  shared.abbr = "many";
  ok(db_->put(shared.key, shared.serialize()));
  // In a group of their own, which stays as it is: what was made of the
  // readers left is kept, and only the file's note of its readers can
  // tell a rebuild that they changed.
  Group many{.key = "group_id_many", .super_key = root_, .title = "Many"};
  for (const auto& key : {"snippet_id_41", "snippet_id_42", "snippet_id_43", "snippet_id_44"}) {
    ok(db_->put(key, Snippet{.key = key, .super_key = many.key, .description = key, .files = {shared.key}}
                         .serialize()));
    many.children.push_back(key);
  }
  put_under_root(many.key, many.serialize());

  auto abbreviations = [&](Database& db) {
    Lines out;
    for (const auto& e : *ok(db.reset_triggers())) {
      if (e.file_key() == shared.key) out.push_back(std::string(e.snippet_title()) + " " + std::string(e.abbr()));
    }
    return out;
  };
  // A key that is not UTF-8 is not noted: the next walk scans the library.
  int rescans = 0;
  auto rescan = [&] { ok(db_->put("file_id_\xFF" + std::to_string(++rescans), "{}")); };
  // Still listed: the walk meets its key and finds no record.
  auto remove_reader = [&](const std::string& key) {
    ok(db_->remove_key(key));
    rescan();
  };
  auto change_abbr = [&](std::string abbr) {
    shared.abbr = std::move(abbr);
    ok(db_->put(shared.key, shared.serialize()));
  };
  const struct {
    const char* change;
    std::function<void()> write;
    Lines expected;
  } steps[] = {
      {"nothing", [] {},
       {"snippet_id_41 many", "snippet_id_42 many", "snippet_id_43 many", "snippet_id_44 many"}},
      {"the first reader gone", [&] { remove_reader("snippet_id_41"); },
       {"snippet_id_42 many", "snippet_id_43 many", "snippet_id_44 many"}},
      {"the file changed", [&] { change_abbr("more"); },
       {"snippet_id_42 more", "snippet_id_43 more", "snippet_id_44 more"}},
      {"the last reader gone", [&] { remove_reader("snippet_id_44"); },
       {"snippet_id_42 more", "snippet_id_43 more"}},
      {"the file changed again", [&] { change_abbr("most"); },
       {"snippet_id_42 most", "snippet_id_43 most"}},
      {"a middle reader gone, then the file changed",
       [&] {
         remove_reader("snippet_id_42");
         (void)ok(db_->reset_triggers());
         change_abbr("last");
       },
       {"snippet_id_43 last"}},
  };
  for (const auto& step : steps) {
    step.write();
    ok(db_->flush());
    EXPECT_EQ(abbreviations(*db_), step.expected) << "after " << step.change;
    tvl_testing::TempDir copy;
    auto fresh = fresh_copy(copy);
    ASSERT_TRUE(fresh);
    fresh->set_user_id(db_->get_user_id());
    EXPECT_EQ(entries(*db_), entries(*fresh)) << "after " << step.change;
  }
}

// A list of many files answers its whole records as each record read
// alone, whatever the order of the files' keys beside the list's: keys
// that share a long beginning and differ only after it, listed in an order
// unlike theirs, a key that is the beginning of others, and files removed
// from the store after the list was built among them.
TEST_F(LibraryReadingTest, ManyFilesListedUnlikeTheirKeysAnswerAsEachReadAlone) {
  constexpr int kFiles = 300;
  Snippet many{.key = "snippet_id_many", .super_key = root_, .description = "many"};
  for (int i = 0; i < kFiles; ++i) {
    // 0, 37, 74, ...: every number once, listed out of its order; the
    // first is the bare shared beginning.
    const int n = (i * 37) % kFiles;
    const std::string key = n == 0 ? "file_id_many_files_" : "file_id_many_files_" + std::to_string(n);
    File f{.key = key,
           .super_key = many.key,
           .filename = key + ".txt",
           .content = "text of " + std::to_string(n),
           .env = "plain",
           .abbr = "m" + std::to_string(n)};
    ok(db_->put(f.key, f.serialize()));
    many.files.push_back(key);
  }
  put_under_root(many.key, many.serialize());
  const TriggerList list = ok(db_->reset_triggers());
  ASSERT_GT(list->size(), static_cast<std::size_t>(kFiles));
  for (int n = 3; n < kFiles; n += 29) ok(db_->remove_key("file_id_many_files_" + std::to_string(n)));
  ok(db_->flush());

  std::vector<tvl_models::TriggerFile> alone;
  for (const TriggerEntry& entry : *list) {
    auto one = ok(db_->trigger_files(std::span(&entry, 1)));
    ASSERT_EQ(one.size(), 1u);
    alone.push_back(std::move(one[0]));
  }
  EXPECT_EQ(ok(db_->trigger_files_text(*list)), tvl_models::json::write_text(alone));
}

// A list long enough to be written in several runs side by side answers
// as its records read one by one in one read: files gone at the edges of
// the runs, texts that are not UTF-8 in more than one run (each repaired
// apart), and files that do not read in two runs, the first in the list
// giving the error.
class ManyRunsListTest : public LibraryReadingTest {
 protected:
  static constexpr int kFiles = 1600;

  void SetUp() override {
    LibraryReadingTest::SetUp();
    Snippet many{.key = "snippet_id_runs", .super_key = root_, .description = "runs"};
    for (int n = 0; n < kFiles; ++n) {
      const std::string key = "file_id_runs_" + std::to_string(n);
      ok(db_->put(key, runs_file(key, "text " + std::to_string(n)).serialize()));
      many.files.push_back(key);
    }
    put_under_root(many.key, many.serialize());
    list_ = ok(db_->reset_triggers());
    ASSERT_GT(list_->size(), static_cast<std::size_t>(kFiles));
  }

  static File runs_file(const std::string& key, std::string content) {
    return File{.key = key,
                .super_key = "snippet_id_runs",
                .filename = key + ".txt",
                .content = std::move(content),
                .env = "plain",
                .abbr = "r" + key.substr(key.rfind('_') + 1)};
  }
  // The key of the file of the entry at `at` of the list, counted as a
  // share of its length: 1/3 is the first entry of a second third.
  std::string key_at(std::size_t numerator, std::size_t denominator, int step = 0) const {
    const std::size_t at = list_->size() * numerator / denominator;
    return std::string((*list_)[at + step].file_key());
  }
  // The list's text, or its error, as the records read one by one in one
  // read write it.
  std::string expected() const {
    auto records = db_->trigger_files(*list_);
    if (!records) return "error: " + records.error().text();
    return tvl_models::json::write_text(*records);
  }
  std::string answered() const {
    auto text = db_->trigger_files_text(*list_);
    if (!text) return "error: " + text.error().text();
    return *text;
  }

  TriggerList list_;
};

TEST_F(ManyRunsListTest, AListOfManyRunsAnswersAsItsRecordsReadOneByOne) {
  const auto not_utf8 = [&](const std::string& key) {
    std::string bytes = runs_file(key, "caf\xE9 latin-1").serialize();
    ok(db_->put(key, bytes));
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"as built", [] {}},
      {"files gone at each run's edges",
       [&] {
         for (std::size_t third = 1; third < 3; ++third) {
           ok(db_->remove_key(key_at(third, 3, -1)));
           ok(db_->remove_key(key_at(third, 3)));
         }
         ok(db_->remove_key(key_at(0, 1)));
         ok(db_->remove_key(key_at(1, 1, -1)));
       }},
      {"texts not UTF-8 in two runs",
       [&] {
         not_utf8(key_at(1, 2));
         not_utf8(key_at(5, 6));
       }},
      {"a file that does not read in the last run", [&] { ok(db_->put(key_at(5, 6, 1), "[1,")); }},
      {"and another in an earlier run", [&] { ok(db_->put(key_at(1, 2, 1), "{\"key\":1")); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    ok(db_->flush());
    const std::string want = expected();
    EXPECT_EQ(answered(), want);
    // The last two steps fail the whole, with the earlier file's error.
    if (name.starts_with("and another")) {
      EXPECT_TRUE(want.starts_with("error: ")) << want;
    }
  }
}

// While another thread rewrites every file of the list again and again in
// one write each, each answer shows the files of one of those writes: no
// run of the list may read a later store than the others.
TEST_F(ManyRunsListTest, AListWrittenWhileItsFilesAreRewrittenShowsOneStore) {
  std::atomic<bool> done{false};
  std::atomic<int> rewrites{0};
  std::thread rewriter([&] {
    while (!done) {
      const std::string version = "version " + std::to_string(rewrites.load() + 1);
      std::vector<KeyWrite> writes;
      for (int n = 0; n < kFiles; ++n) {
        const std::string key = "file_id_runs_" + std::to_string(n);
        writes.push_back({key, runs_file(key, version).serialize()});
      }
      ok(db_->apply(writes));
      ++rewrites;
    }
  });
  int answers = 0;
  int mixed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mixed == 0 && (answers < 40 || rewrites < 40) && std::chrono::steady_clock::now() < until) {
    const std::string text = answered();
    std::set<std::string> versions;
    for (std::size_t at = text.find("\"content\":\"version "); at != std::string::npos;
         at = text.find("\"content\":\"version ", at + 1)) {
      const std::size_t from = at + std::string_view("\"content\":\"").size();
      versions.insert(text.substr(from, text.find('"', from) - from));
    }
    if (versions.size() > 1) ++mixed;
    ++answers;
  }
  done = true;
  rewriter.join();
  EXPECT_EQ(mixed, 0) << "after " << answers << " answers and " << rewrites.load() << " rewrites";
}

// A list written in runs is its items written one after the other, in
// whatever runs the machine's cores cut it into, and a run that fails
// fails it with the error of the first failing run in the list's order.
// Each run writes its items as the text of a file it reads through its
// own read.
TEST_F(ManyRunsListTest, AnArrayInRunsIsItsItemsInOrderOrTheFirstRunsError) {
  struct Case {
    std::string name;
    std::size_t count;
    std::set<std::size_t> skipped;  // written as nothing
    std::set<std::size_t> failing;  // fail their runs
    std::size_t throwing = SIZE_MAX;
    std::string want;
  };
  const auto items = [](std::size_t count, const std::set<std::size_t>& skipped) {
    std::string out = "[";
    for (std::size_t n = 0; n < count; ++n) {
      if (skipped.contains(n)) continue;
      if (out.size() > 1) out += ',';
      out += "\"text " + std::to_string(n) + "\"";
    }
    return out + "]";
  };
  // Whole runs of two, three or four: the first half, and the middle half.
  std::set<std::size_t> first_half;
  std::set<std::size_t> middle_half;
  for (std::size_t n = 0; n < kFiles / 2; ++n) first_half.insert(n);
  for (std::size_t n = kFiles / 4; n < kFiles * 3 / 4; ++n) middle_half.insert(n);
  const std::vector<Case> cases = {
      {"none", 0, {}, {}, SIZE_MAX, "[]"},
      {"one", 1, {}, {}, SIZE_MAX, items(1, {})},
      {"fewer than a run", 300, {}, {}, SIZE_MAX, items(300, {})},
      {"many runs", kFiles, {}, {}, SIZE_MAX, items(kFiles, {})},
      {"a first run that writes nothing", kFiles, first_half, {}, SIZE_MAX, items(kFiles, first_half)},
      {"a later run that writes nothing", kFiles, middle_half, {}, SIZE_MAX, items(kFiles, middle_half)},
      {"a failure in the last run", kFiles, {}, {kFiles - 1}, SIZE_MAX, "error: item 1599"},
      {"failures in the first and the last run", kFiles, {}, {3, kFiles - 1}, SIZE_MAX, "error: item 3"},
      {"failures in two later runs", kFiles, {}, {1000, kFiles - 2}, SIZE_MAX, "error: item 1000"},
      {"a run that throws after one that fails", kFiles, {}, {900}, kFiles - 3, "error: item 900"},
      {"a run that throws", kFiles, {}, {}, 1300, "error: cannot write the list: at 1300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = db_->array_in_runs(
        c.count, 512, 16,
        [&](const RunRead& in, std::size_t from, std::size_t to, tvl_models::json::TextWriter& out) -> DbResult<void> {
          std::vector<std::string> keys;
          for (std::size_t n = from; n < to; ++n) keys.push_back("file_id_runs_" + std::to_string(n));
          std::vector<std::string_view> asked(keys.begin(), keys.end());
          std::vector<std::string> contents(to - from);
          if (auto read = in.visit_files(asked, [&](std::size_t at, const File& f) { contents[at] = f.content; });
              !read) {
            return read;
          }
          for (std::size_t n = from; n < to; ++n) {
            if (c.failing.contains(n)) return std::unexpected(DbError::plain("item " + std::to_string(n)));
            if (n == c.throwing) throw std::runtime_error("at " + std::to_string(n));
            if (!c.skipped.contains(n)) out.string(contents[n - from]);
          }
          return {};
        });
    EXPECT_EQ(text ? *text : "error: " + text.error().text(), c.want);
  }
}

}  // namespace
}  // namespace tvl_db
