// Backup documents, import and restore on a real store.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "library_fixture.h"
#include "tvl_db/backup_file.h"
#include "tvl_testing/files.h"
#include "tvl_testing/numbered_library.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/text_edits.h"

namespace tvl_db {
namespace {

using nlohmann::json;
using testing_support::LibraryTest;
using testing_support::ok;

class BackupTest : public LibraryTest {
 protected:
  // A small library: a group with a sub-group, snippets with files, and
  // clipboard history with one favourite.
  void fill() {
    work_ = add_group("Work", root_);
    sub_ = add_group("Sub", work_);
    a_ = add_snippet(work_, "A", {"aa", "ab"}).key;
    b_ = add_snippet(sub_, "B", {"bb"}).key;
    auto first = ClipboardItem::make("c1", tvl_models::ClipboardItemType::kText, "one");
    auto second = ClipboardItem::make("c2", tvl_models::ClipboardItemType::kText, "two");
    second.favorite = true;
    second.create_time += std::chrono::seconds(1);
    ASSERT_TRUE(db_->insert_clipboard_item(first).has_value());
    ASSERT_TRUE(db_->insert_clipboard_item(second).has_value());
  }

  // Every key and value of the store.
  std::vector<std::pair<std::string, std::string>> everything() { return ok(db_->scan_prefix("")); }

  static json without_timestamp(const std::string& text) {
    auto doc = json::parse(text);
    doc.erase("timestamp");
    return doc;
  }

  // After `fill`: 300 more entries, "later 0" to "later 6" in turn, and one
  // more snippet.
  void add_later() {
    for (int i = 0; i < 300; ++i) {
      auto item = ClipboardItem::make("n" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                      "later " + std::to_string(i % 7));
      ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
    }
    add_snippet(root_, "Later", {"later"});
  }

  std::size_t clipboard_count() {
    auto n = db_->get_clipboard_count(std::nullopt, false, std::nullopt);
    return n ? *n : 0;
  }

  // Restores `document` into a new store whose map begins far smaller than
  // it, in each form a restore takes a document: lent, and handed over as a
  // text or laid out for the reader, which the restore frees once read;
  // then `check(store)`.
  static void restore_in_every_form_into_a_small_map(const std::string& document,
                                                     const std::function<void(Database&)>& check) {
    const std::function<DbResult<void>(Database&)> forms[] = {
        [&](Database& db) { return db.restore(document); },
        [&](Database& db) { return db.restore(std::string(document)); },
        [&](Database& db) { return db.restore(tvl_models::json::PaddedText(document)); },
    };
    for (std::size_t form = 0; form < std::size(forms); ++form) {
      SCOPED_TRACE("form " + std::to_string(form));
      tvl_testing::TempDir dir;
      OpenOptions options;
      options.credentials.use_keyring = false;
      options.initial_map_size = 256 * 1024;
      auto db = Database::open(dir.path().string(), options);
      ASSERT_TRUE(db.has_value()) << db.error().text();
      ok((*db)->create_root_group());
      ok(forms[form](**db));
      check(**db);
    }
  }

  std::string work_, sub_, a_, b_;
};

TEST_F(BackupTest, DocumentShapeAndOrder) {
  fill();
  const std::string text = ok(db_->backup());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  const auto doc = json::parse(text);
  std::vector<std::string> top;
  for (const auto& [key, value] : doc.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"account_type", "clipboardConfig", "clipboardItems",
                                           "config", "files", "groups", "root_group", "snippets",
                                           "timestamp", "version"}));
  // The keys stand in byte order in the text as well.
  EXPECT_LT(text.find("\"account_type\""), text.find("\"clipboardConfig\""));
  EXPECT_EQ(doc["version"], "3.0");
  EXPECT_EQ(doc["timestamp"], "2024-05-06T07:08:09+00:00");
  EXPECT_EQ(doc["root_group"]["key"], root_);
  ASSERT_EQ(doc["groups"].size(), 2u);
  EXPECT_EQ(doc["groups"][0]["key"], work_);
  EXPECT_EQ(doc["groups"][1]["key"], sub_);
  ASSERT_EQ(doc["snippets"].size(), 2u);
  EXPECT_EQ(doc["snippets"][0]["key"], b_);  // Sub comes before A in Work
  EXPECT_EQ(doc["snippets"][1]["key"], a_);
  EXPECT_EQ(doc["files"].size(), 3u);
  ASSERT_EQ(doc["clipboardItems"].size(), 2u);
  EXPECT_EQ(doc["clipboardItems"][0]["id"], "c2");  // newest first

  const auto remote = json::parse(ok(db_->backup_with_options({.for_remote = true})));
  EXPECT_FALSE(remote.contains("clipboardItems"));
  EXPECT_FALSE(remote.contains("clipboardConfig"));
  const auto favourites = json::parse(
      ok(db_->backup_with_options({.include_clipboard = true, .clipboard_favorites_only = true})));
  ASSERT_EQ(favourites["clipboardItems"].size(), 1u);
  EXPECT_EQ(favourites["clipboardItems"][0]["id"], "c2");

  // The history alone: no library, no history settings.
  const std::string history_text = ok(db_->backup_with_options(
      {.include_clipboard = true, .include_library = false, .include_clipboard_config = false}));
  const auto history = json::parse(history_text);
  std::vector<std::string> members;
  for (const auto& [key, value] : history.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"account_type", "clipboardItems", "config", "timestamp", "version"}));
  EXPECT_EQ(history["clipboardItems"].size(), 2u);
  EXPECT_EQ(history.dump(2), history_text);
}

// The document's bytes are those of its tree printed with two spaces, the
// form every earlier version wrote: a document is compared and checked by
// devices of any version.
TEST_F(BackupTest, DocumentIsItsTreePrintedWithTwoSpaces) {
  fill();
  add_snippet(sub_, R"(quote \" slash \\ \/ tab \t controls \u0001\u001f DEL \u007f \u00e9 漢 😀)",
              {R"(line\nbreak)", "a longer text without any escape that runs on for several words"});
  const BackupOptions variants[] = {{},
                                    {.include_clipboard = true},
                                    {.include_clipboard = true, .clipboard_favorites_only = true},
                                    {.for_remote = true}};
  for (const auto& options : variants) {
    const std::string text = ok(db_->backup_with_options(options));
    EXPECT_EQ(json::parse(text).dump(2), text) << options.include_clipboard << options.for_remote;
  }
  db_->set_user_id("nobody");
  const std::string empty = ok(db_->backup());
  EXPECT_EQ(json::parse(empty).dump(2), empty);
}

// Written to a file in parts, or handed to a reader in parts, a document is
// the text it is in memory, for a library, settings with credentials and a
// history too large for one part; the file replaces an older one, owner
// only, nothing left beside it. Both before the history's index is built
// and once it is, when the file takes each entry as it is read, in the
// index's order. A reader that takes no more stops the writing there.
TEST_F(BackupTest, WrittenToAFileInPartsItIsTheSameDocument) {
  fill();
  add_snippet(sub_, R"(quote \" slash \\ tab \t controls \u0001 \u00e9 漢 😀)", {"esc"});
  ok(db_->update_config([](Config& c) {
    c.webdav_password = "webdav secret";
    c.github_token = "token secret";
    c.trigger_keys = {"Tab", "Space"};
  }));
  // About six parts of history: each entry's text is written twice.
  for (int i = 0; i < 400; ++i) {
    auto item = ClipboardItem::make("bulk" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                    std::string(8000, static_cast<char>('a' + i % 26)) + "\"\n\t é 😀");
    item.favorite = i % 3 == 0;
    item.create_time += std::chrono::seconds(2 + i);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
  tvl_testing::TempDir dir;
  const auto path = dir.path() / "tavrel-safety-1.json";
  ASSERT_TRUE(write_backup_file(path, "older").has_value());
  const BackupOptions variants[] = {{},
                                    {.include_clipboard = true},
                                    {.include_clipboard = true, .clipboard_favorites_only = true},
                                    {.include_clipboard = true, .for_remote = true},
                                    {.include_clipboard = true, .include_library = false},
                                    {.include_clipboard = true, .include_clipboard_config = false}};
  // Of one time, so that only the index's order of ties tells them apart.
  for (int i = 0; i < 3; ++i) {
    auto item = ClipboardItem::make("tie" + std::to_string(i), tvl_models::ClipboardItemType::kText, "tied");
    item.create_time += std::chrono::seconds(1);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    if (indexed) ok(db_->rebuild_clipboard_index());
    for (std::size_t i = 0; i < std::size(variants); ++i) {
      const std::string expected = ok(db_->backup_with_options(variants[i]));
      ASSERT_TRUE(db_->backup_to_file(variants[i], path).has_value()) << "variant " << i;
      EXPECT_EQ(tvl_testing::read_file(path), expected) << "variant " << i;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "variant " << i;
      EXPECT_EQ(
          std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
          << "variant " << i;

      std::string handed;
      std::size_t parts = 0;
      std::optional<std::size_t> told;
      ASSERT_TRUE(db_->backup_in_parts(
                         variants[i],
                         [&](std::string_view part) {
                           EXPECT_TRUE(told.has_value()) << "a part before the size";
                           handed.append(part);
                           ++parts;
                           return true;
                         },
                         [&](std::size_t size) { told = size; })
                      .has_value());
      EXPECT_TRUE(handed == expected) << "variant " << i;
      if (expected.size() > (std::size_t{2} << 20)) {
        EXPECT_GT(parts, 1u) << "variant " << i;
      }
    }
  }
  EXPECT_GT(std::filesystem::file_size(path), std::size_t{5} << 20);

  std::size_t taken = 0;
  const auto stopped = db_->backup_in_parts({.include_clipboard = true}, [&](std::string_view) { return ++taken < 2; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "Invalid operation: Backup stopped by its reader");
  EXPECT_EQ(taken, 2u);
}

// A snippet or file whose stored text the writer would write the same is
// written into the document from that text, any other read into its record
// first (or left out where it does not read): the document is the one
// written from every record read, byte for byte, in every form a back-up
// takes, whatever the stored texts hold.
TEST_F(BackupTest, RecordsWrittenFromTheirStoredTextsMakeTheDocumentOfTheirRecords) {
  fill();
  const std::string odd = "quote \" slash \\ / tab \t line \n controls \x01\x1f\x7f é 漢 😀 \u2028\u2029 end";
  const auto add_odd = [&](const std::string& group, const std::string& content, int files) {
    json list = json::array();
    for (int i = 0; i < files; ++i) {
      list.push_back({{"filename", "f" + std::to_string(i) + ".txt"}, {"content", content}, {"env", "plain"},
                      {"abbr", ";odd" + std::to_string(i)}, {"expandIn", {{"type", "-"}, {"value", {odd}}}}});
    }
    return ok(db_->create_snippet(group, json{{"description", odd}, {"files", list}, {"public", true}}.dump()));
  };
  const Snippet escaped = add_odd(work_, odd, 2);
  add_odd(sub_, std::string(700'000, 'x') + odd, 1);
  const Snippet other_forms = add_odd(sub_, odd, 8);
  const Snippet as_array = add_odd(root_, "in an array form", 1);
  for (int i = 0; i < 40; ++i) add_snippet(i % 2 == 0 ? work_ : root_, "plain " + std::to_string(i), {"p"});
  ASSERT_TRUE(db_->insert_clipboard_item(
                     ClipboardItem::make("c3", tvl_models::ClipboardItemType::kText, odd))
                  .has_value());

  // Texts the writer does not write, as an older build or a hand may leave
  // them: each file of `other_forms` in one of these forms.
  const auto& keys = other_forms.files;
  const std::string rest = R"("superKey":")" + other_forms.key + R"(","filename":"f.txt","type":null,)"
                           R"("language":null,"size":null,"env":"plain","abbr":";o","abbrMatch":null,)";
  const std::string stored_forms[] = {
      // Keys in another order, escapes another writer makes, white space.
      R"( { "voiceAlias" : [ "v\u00e9" ] , "valid" : 1 , "hotkey" : null , "expandIn" : {"value":["\/x"],"type":"-"},)"
      R"( "key" : ")" + keys[0] + R"(", )" + rest + R"("content" : "\u0041\ud83d\ude00\u2028\u001F" } )",
      // A key no build writes.
      R"({"key":")" + keys[1] + R"(",)" + rest + R"("content":"unknown","valid":1,"expandIn":null,)"
      R"("hotkey":null,"voiceAlias":[],"extra":"LEFT-OUT"})",
      // Keys with defaults left out.
      R"({"key":")" + keys[2] + R"(",)" + rest + R"("content":"defaults"})",
      // A nested record in its array form.
      R"({"key":")" + keys[3] + R"(",)" + rest + R"("content":"nested","valid":1,"expandIn":["@",["x"]],)"
      R"("hotkey":null,"voiceAlias":[]})",
      // A whole number written with a fraction: does not read.
      R"({"key":")" + keys[4] + R"(",)" + rest + R"("content":"UNREADABLE","valid":1.0,"expandIn":null,)"
      R"("hotkey":null,"voiceAlias":[]})",
      // A key given twice: does not read.
      R"({"key":")" + keys[5] + R"(",)" + rest + R"("content":"UNREADABLE","valid":1,"expandIn":null,)"
      R"("hotkey":null,"voiceAlias":[],"valid":0})",
      // A byte that is not UTF-8.
      R"({"key":")" + keys[6] + R"(",)" + rest + "\"content\":\"bad \xff byte\",\"valid\":1,\"expandIn\":null,"
      R"("hotkey":null,"voiceAlias":[]})",
  };
  for (std::size_t i = 0; i < std::size(stored_forms); ++i) ok(db_->put(keys[i], stored_forms[i]));
  const Snippet s = *snippet_raw(as_array.key);
  ok(db_->put(s.key, json::array({s.key, nullptr, s.super_key, s.description, s.files, s.created_at, s.updated_at,
                                  s.is_public, s.flag, nullptr})
                         .dump()));

  tvl_testing::TempDir dir;
  const auto path = dir.path() / "backup.json";
  const BackupOptions variants[] = {{},
                                    {.include_clipboard = true, .for_remote = true},
                                    {.include_clipboard = true, .clipboard_favorites_only = true}};
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i));
    BackupOptions decoded = variants[i];
    decoded.records_from_stored_texts = false;
    const std::string expected = ok(db_->backup_with_options(decoded));
    EXPECT_NE(expected.find("\"content\": \"A😀\u2028\\u001f\""), std::string::npos);
    EXPECT_NE(expected.find("\"content\": \"bad \ufffd byte\""), std::string::npos);
    EXPECT_NE(expected.find("\"key\": \"" + as_array.key + "\""), std::string::npos);
    EXPECT_EQ(expected.find("LEFT-OUT"), std::string::npos);
    EXPECT_EQ(expected.find("UNREADABLE"), std::string::npos);
    EXPECT_NE(expected.find(std::string(700'000, 'x')), std::string::npos);

    EXPECT_TRUE(ok(db_->backup_with_options(variants[i])) == expected);
    std::string handed;
    ok(db_->backup_in_parts(variants[i], [&](std::string_view part) {
      handed.append(part);
      return true;
    }));
    EXPECT_TRUE(handed == expected);
    ok(db_->backup_to_file(variants[i], path));
    EXPECT_TRUE(tvl_testing::read_file(path) == expected);
  }
  // And the same after a walk that keeps records parsed.
  ok(db_->get_snippets());
  EXPECT_EQ(ok(db_->backup_with_options({})), ok(db_->backup_with_options({.records_from_stored_texts = false})));
  (void)escaped;
}

// A library some of whose snippets a reader keeps parsed, among others
// read from their stored texts, in runs of every length and past the files
// looked up together: its files go in the order of their snippets, as in
// the document of every record read, whole and in parts.
TEST_F(BackupTest, FilesGoInTheirSnippetsOrderWhicheverWayEachSnippetIsRead) {
  fill();
  std::vector<std::string> made;
  for (int i = 0; i < 90; ++i) {
    std::vector<std::string> abbrs;
    for (int f = 0; f <= i % 3; ++f) abbrs.push_back("s" + std::to_string(i) + "f" + std::to_string(f));
    made.push_back(add_snippet(work_, "snippet " + std::to_string(i), abbrs).key);
  }
  // Every snippet kept parsed by a walk, then the first of each run of
  // one, two, three ... changed, so that it is read from its text again.
  std::size_t walked = 0;
  ok(db_->walk_snippets_raw([&](Snippet&&) { return ++walked < 200; }));
  ASSERT_GT(walked, made.size());
  for (std::size_t i = 0, run = 1; i < made.size(); i += run, ++run) {
    ASSERT_TRUE(ok(db_->update_snippet_description(made[i], "changed " + std::to_string(i))).has_value());
  }
  const std::string expected = ok(db_->backup_with_options({.records_from_stored_texts = false}));
  ASSERT_NE(expected.find("\"abbr\": \"s89f0\""), std::string::npos);
  const std::string whole = ok(db_->backup_with_options({}));
  EXPECT_TRUE(whole == expected) << "first difference at "
                                 << std::mismatch(whole.begin(), whole.end(), expected.begin(), expected.end()).first -
                                        whole.begin();
  std::string handed;
  ok(db_->backup_in_parts({}, [&](std::string_view part) {
    handed.append(part);
    return true;
  }));
  EXPECT_TRUE(handed == expected);
}

// A back-up written to a file, and a restore, let go of the store's pages
// once they have walked it: whatever another thread reads meanwhile, and
// after, reads the same, and the history's search after them too.
TEST_F(BackupTest, WhatIsReadWhileABackUpLetsGoOfTheStoresPagesReadsTheSame) {
  fill();
  add_later();
  const std::string document = ok(db_->backup());
  ok(db_->restore(document));
  // Each write numbers the store's derived table anew.
  const auto records = [&] {
    auto all = everything();
    std::erase_if(all, [](const auto& kv) { return kv.first.ends_with("_stamp"); });
    return all;
  };
  const auto stored = records();
  tvl_testing::TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done || reads == 0) {
      EXPECT_TRUE(records() == stored);
      ++reads;
    }
  });
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(db_->backup_to_file({.include_clipboard = true}, dir.path() / "copy.json").has_value());
    ok(db_->restore(document));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(records() == stored);
  EXPECT_EQ(ok(db_->search_clipboard_history("later 3", 100, 0)).size(), 43u);
}

// Back-ups taken while restores replace the library back and forth, the
// second library with a new snippet at the top and another moved there:
// each back-up holds one library or the other, whole, its root among
// them. Written to a string and to a file, as an upload and a local
// back-up are.
TEST_F(BackupTest, BackUpsDuringRestoresHoldOneLibraryWhole) {
  fill();
  const std::string first = ok(db_->backup());
  ok(db_->move_snippet(a_, root_));
  add_snippet(root_, "Top", {"top"});
  const std::string second = ok(db_->backup());
  const auto library = [](const std::string& text) {
    const auto doc = json::parse(text);
    return json::array({doc["root_group"], doc["groups"], doc["snippets"], doc["files"]});
  };
  const json libraries[] = {library(first), library(second)};
  ASSERT_NE(libraries[0], libraries[1]);

  std::atomic<bool> done{false};
  std::atomic<int> restores{0};
  std::thread restorer([&] {
    while (!done) {
      ok(db_->restore(restores % 2 == 0 ? first : second));
      ++restores;
    }
  });
  tvl_testing::TempDir dir;
  int backups = 0;
  int mixed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mixed == 0 && (restores < 400 || backups < 400) && std::chrono::steady_clock::now() < until) {
    std::string text;
    if (backups % 2 == 0) {
      text = ok(db_->backup());
    } else {
      ok(db_->backup_to_file({}, dir.path() / "copy.json"));
      text = tvl_testing::read_file(dir.path() / "copy.json");
    }
    const json read = library(text);
    if (read != libraries[0] && read != libraries[1]) ++mixed;
    ++backups;
  }
  done = true;
  restorer.join();
  EXPECT_EQ(mixed, 0) << "after " << backups << " back-ups and " << restores.load() << " restores";
}

TEST_F(BackupTest, AccountWithoutRootGivesEmptyLists) {
  db_->set_user_id("nobody");
  const auto doc = json::parse(ok(db_->backup()));
  EXPECT_TRUE(doc["root_group"].is_null());
  EXPECT_TRUE(doc["groups"].empty());
  EXPECT_TRUE(doc["snippets"].empty());
  EXPECT_TRUE(doc["files"].empty());
  EXPECT_EQ(doc["version"], "3.0");
}

TEST_F(BackupTest, BackupRestoreBackupGivesTheSameDocument) {
  fill();
  const std::string first = ok(db_->backup());
  // Changes after the back-up that the restore must undo.
  ok(db_->delete_snippet(a_));
  add_snippet(root_, "Later");
  ASSERT_TRUE(db_->delete_clipboard_item("c1").has_value());
  advance(std::chrono::milliseconds(1500));

  ok(db_->restore(first));
  const std::string second = ok(db_->backup());
  EXPECT_NE(json::parse(first)["timestamp"], json::parse(second)["timestamp"]);
  EXPECT_EQ(without_timestamp(first), without_timestamp(second));
  // The restored history is searchable and its duplicates are found.
  EXPECT_EQ(clipboard_count(), 2u);
  auto dup = db_->find_duplicate_clipboard("one");
  ASSERT_TRUE(dup && *dup);
  EXPECT_EQ((*dup)->id, "c1");
  // The trigger list was rebuilt from the restored library.
  EXPECT_EQ(db_->get_triggers()->size(), 3u);
}

// A document this program writes is read in one pass, any other as a tree;
// both give the same library, whatever form the same content takes.
TEST_F(BackupTest, EveryFormOfTheSameDocumentRestoresTheSame) {
  fill();
  const std::string text = ok(db_->backup());
  // A member given twice is for the tree alone, which reads as a restore
  // always has.
  const std::string read_as_tree = R"({"groups":[],)" + text.substr(1);
  ok(db_->restore(read_as_tree));
  const auto before = everything();
  auto with_first = [&](const std::string& from, const std::string& to) {
    std::string changed = text;
    const auto at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  const std::string snippet_key = R"("key": ")" + a_ + R"(")";
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"as written", text},
      {"compact", json::parse(text).dump()},
      {"after a byte-order mark", "\xEF\xBB\xBF" + text},
      {"with members this program does not know",
       R"({"extra":{"deep":[1,[2,{"x":null}]]},"more":"text",)" + text.substr(1)},
      {"a list given twice, the last kept", R"({"groups":[{"not":"a group"}],)" + text.substr(1)},
      {"a record with a key given twice, the last kept",
       with_first(snippet_key, R"("key": "snippet_id_other", )" + snippet_key)},
      {"the root's members in another order",
       R"({"version":"3.0",)" + with_first(R"(,
  "version": "3.0")", "").substr(1)},
  };
  for (const auto& [name, form] : forms) {
    ok(db_->delete_snippet(a_));
    ok(db_->restore(form));
    EXPECT_EQ(everything(), before) << name;
    // Laid out for the reader as a download leaves it.
    ok(db_->delete_snippet(a_));
    ok(db_->restore(tvl_models::json::PaddedText(form)));
    EXPECT_EQ(everything(), before) << name << ", laid out";
  }
}

// A large document laid out as written is read in pieces, and every other
// layout of it, however its lines fall, restores the same library; one that
// does not read is refused, in pieces or whole.
TEST_F(BackupTest, ALargeDocumentRestoresTheSameHoweverItsLinesFall) {
  fill();
  const auto abbr = [](int i, int f) { return fmt::format("p{}f{}", i, f); };
  ok(tvl_testing::fill_numbered_library(*db_, 400, abbr,
                                        [](int i, int f) { return fmt::format("{:-<300}\n{}", i, f); }));
  const std::string text = ok(db_->backup());
  ASSERT_GT(text.size(), std::size_t{600} << 10);
  // What any restore of the document leaves, a restore over the records
  // written as an earlier version wrote them among it.
  ok(db_->restore(json::parse(text).dump()));
  const auto before = everything();
  const auto replaced = [&](std::string_view from, std::string_view to, bool all = false) {
    std::string changed = tvl_testing::replaced(text, from, to, all);
    EXPECT_NE(changed, text) << from;
    return changed;
  };
  // The end of the files, a list read in runs, and the member after it.
  const std::string list_end = "\n  ],\n  \"groups\"";
  struct Form {
    const char* name;
    std::string text;
    bool restores = true;
  };
  const std::vector<Form> forms = {
      {"as written", text},
      {"compact", json::parse(text).dump()},
      {"a member whose lines stand two spaces in, as the root's do",
       "{\n  \"extra\": {\n  \"groups\": 1,\n  \"snippets\": [\n    {\"x\": 1},\n    2\n  ]\n  }," + text.substr(1)},
      {"every record's members four spaces in, as the records are", replaced("\n      ", "\n    ", true)},
      {"every record on a line of its own", replaced(",\n    {", ", {", true)},
      {"another member after a list on its last line", replaced(list_end, "\n  ], \"more\": [1, {\"a\": []}],\n  \"groups\"")},
      {"the root's members in another order",
       "{\n  \"version\": \"3.0\"," + replaced(",\n  \"version\": \"3.0\"", "").substr(1)},
      {"a list given twice, the last kept", "{\n  \"files\": [\n    {\"not\": \"a file\"}\n  ]," + text.substr(1)},
      {"a comma after the last member", replaced("\n}", ",\n}"), false},
      {"a record cut short", replaced("\n    }" + list_end, list_end), false},
      {"a list that does not end", replaced(list_end, ",\n  \"groups\""), false},
      // Its last element longer than a run, so that the comma is where the
      // next run would start.
      {"a comma after a list's last element",
       replaced("\n    }" + list_end,
                ",\n      \"pad\": \"" + std::string(40 << 10, 'p') + "\"\n    },\n    " + list_end.substr(3)),
       false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    for (const bool laid_out : {false, true}) {
      SCOPED_TRACE(laid_out ? "laid out for the reader" : "as a text");
      ok(db_->delete_snippet(a_));
      const auto changed = everything();
      const auto restored =
          laid_out ? db_->restore(tvl_models::json::PaddedText(form.text)) : db_->restore(std::string(form.text));
      EXPECT_EQ(restored.has_value(), form.restores) << (restored ? "" : restored.error().text());
      EXPECT_TRUE(everything() == (form.restores ? before : changed));
      if (!form.restores) ok(db_->restore(text));
    }
  }
}

// A document that holds no library restores none: it is refused whole, the
// library and the history as they were, in every form a restore takes it.
TEST_F(BackupTest, ADocumentThatHoldsNoLibraryIsRefusedAndChangesNothing) {
  fill();
  const auto before = everything();
  const std::string none = "Invalid operation: Backup document holds no library (none of root_group, groups, "
                           "snippets, files)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", none},
      {R"({"version":"3.0","timestamp":1,"config":{},"clipboardItems":[],"clipboardConfig":null})", none},
      {R"({"unknown":{"groups":[]},"other":[1,2]})", none},
      {R"({"root_group":null})", none},
      {R"({"groups":12,"snippets":"x"})", "Invalid operation: Backup member groups is not an array"},
      {R"({"groups":[],"snippets":{},"files":[]})", "Invalid operation: Backup member snippets is not an array"},
      {R"({"groups":[],"snippets":[],"files":null})", "Invalid operation: Backup member files is not an array"},
      {R"({"root_group":7,"groups":[]})", "Invalid operation: Backup member root_group is not a group"},
      {R"({"root_group":"group_root_id_x","snippets":[]})", "Invalid operation: Backup member root_group is not a group"},
  };
  for (const auto& [document, error] : cases) {
    SCOPED_TRACE(document);
    for (int form = 0; form < 3; ++form) {
      auto refused = form == 0   ? db_->restore(document)
                     : form == 1 ? db_->restore(std::string(document))
                                 : db_->restore(tvl_models::json::PaddedText(document));
      ASSERT_FALSE(refused.has_value()) << form;
      EXPECT_EQ(refused.error().text(), error) << form;
      EXPECT_TRUE(everything() == before) << form;
      EXPECT_EQ(clipboard_count(), 2u) << form;
    }
  }
  // A null root beside the lists is a library without a root of its own.
  ok(db_->restore(std::string_view(R"({"root_group":null,"groups":[],"snippets":[],"files":[]})")));
  EXPECT_EQ(db_->get_snippets().value().size(), 0u);
}

// What a restore tells the caller it is about to make of the library, read
// in one pass or as a tree, and a refusal there changing nothing.
TEST_F(BackupTest, ARestoreTellsHowManyRecordsItReplacesWithHowMany) {
  fill();
  const std::string text = ok(db_->backup());
  const auto before = everything();
  struct Case {
    const char* name;
    std::string document;
    RestoreChange expected;
  };
  const Case cases[] = {
      {"the same library", text, {7, 7}},
      {"the same, as a tree", R"({"groups":[],)" + text.substr(1), {7, 7}},
      {"an empty library", R"({"groups":[],"snippets":[],"files":[]})", {7, 0}},
      {"an empty library, as a tree", R"({"files":[{"x":1}],"groups":[],"snippets":[],"files":[]})", {7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RestoreChange> told;
    auto refused = db_->restore(tvl_models::json::PaddedText(c.document), [&](const RestoreChange& change) -> DbResult<void> {
      told = change;
      return std::unexpected(DbError::invalid_operation("not now"));
    });
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->records_before, c.expected.records_before);
    EXPECT_EQ(told->records_after, c.expected.records_after);
    EXPECT_TRUE(everything() == before);
  }
}

// Records are written in the byte order of their keys, whatever order the
// document lists them in: keys alike in their first bytes and apart only
// later, one the start of another, one given twice (the last kept). The
// tree reading, which stages every record, is the measure.
TEST_F(BackupTest, ARestoreInOnePassOrdersKeysAsTheTreeDoes) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  const json model = doc["snippets"][0];
  const std::string stem = "snippet_id_" + std::string(20, 'x');
  const std::vector<std::pair<std::string, std::string>> listed = {
      {stem + "b", "late b"},  {stem + "a", "late a"}, {stem, "the stem"},          {stem.substr(0, 13), "short"},
      {stem + "a", "a again"}, {stem + "ab", "ab"},    {stem.substr(0, 24), "head"}, {stem + '\x01', "low"},
  };
  for (const auto& [key, name] : listed) {
    json one = model;
    one["key"] = key;
    one["description"] = name;
    doc["snippets"].push_back(one);
  }
  const std::string text = doc.dump(2);
  ok(db_->restore(R"({"groups":[],)" + text.substr(1)));
  const auto as_tree = everything();
  ok(db_->delete_all_data());
  ok(db_->restore(tvl_models::json::PaddedText(text)));
  EXPECT_EQ(everything(), as_tree);
  auto again = db_->get_snippet(stem + "a");
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->description, "a again");
}

// The history's content entries a restore writes in one pass are the tree
// reading's: of a content several items hold, the first the document
// gives is named; an entry of a content no item holds any more goes, and so
// does one the history's writer would never make.
TEST_F(BackupTest, ARestoreInOnePassNamesEachContentAsTheTreeDoes) {
  fill();
  const std::string start = ok(db_->backup());
  auto doc = json::parse(start);
  const json model = doc["clipboardItems"][0];
  doc["clipboardItems"] = json::array();
  for (const auto& [id, value] : std::vector<std::pair<std::string, std::string>>{
           {"s2", "same"}, {"o1", "other"}, {"s1", "same"}, {"s3", "same"}, {"o2", "other"}}) {
    json one = model;
    one["id"] = id;
    one["value"] = one["search"] = value;
    doc["clipboardItems"].push_back(one);
  }
  const std::string text = doc.dump(2);
  const auto restored = [&](const std::string& document, bool as_tree) {
    ok(db_->restore(start));
    ok(db_->put("clipboard_hash:ABCDEF0123456789", "c1"));
    ok(db_->put("clipboard_hash:0123", "c2"));
    if (as_tree) {
      ok(db_->restore(R"({"groups":[],)" + document.substr(1)));
    } else {
      ok(db_->restore(tvl_models::json::PaddedText(document)));
    }
    return everything();
  };
  const auto tree = restored(text, true);
  EXPECT_EQ(restored(text, false), tree);
  EXPECT_EQ(ok(db_->find_duplicate_clipboard("same"))->id, "s2");
  EXPECT_EQ(ok(db_->find_duplicate_clipboard("other"))->id, "o1");
  EXPECT_FALSE(ok(db_->find_duplicate_clipboard("one")).has_value());
  EXPECT_EQ(count("clipboard_hash:"), 2u);
}

// The history a restore writes in one pass is indexed from the entries it
// read, not from the records read back, and answers pages, counts and
// searches as the tree reading's index does: items of one time in the
// document's order, an id given twice in the place and with the content of
// its last copy, a note's words, an image found by its note alone.
TEST_F(BackupTest, AHistoryRestoredInOnePassIsIndexedAsTheTreeReadingIndexesIt) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  const json model = doc["clipboardItems"][0];
  struct Entry {
    const char* id;
    const char* text;
    int second;
    bool favorite;
    const char* note;
    bool image;
  };
  const Entry entries[] = {
      {"t1", "alpha one", 10, false, nullptr, false},   {"t2", "beta two", 10, false, nullptr, false},
      {"dup", "delta first", 10, false, nullptr, false}, {"img", "pixels", 11, false, "noted epsilon", true},
      {"t3", "gamma three", 10, true, nullptr, false},  {"t4", "alpha four", 9, true, "noted zeta", false},
      {"dup", "delta second", 10, true, nullptr, false}, {"t5", "alpha five", 10, false, nullptr, false},
  };
  doc["clipboardItems"] = json::array();
  for (const auto& e : entries) {
    json one = model;
    one["id"] = e.id;
    one["value"] = e.text;
    one["search"] = e.text;
    one["createTime"] = "2026-01-02T03:04:" + std::to_string(10 + e.second) + ".5Z";
    one["favorite"] = e.favorite;
    one["note"] = e.note == nullptr ? json(nullptr) : json(e.note);
    one["type"] = e.image ? "image" : "text";
    one["group"] = e.image ? "image" : "text";
    doc["clipboardItems"].push_back(one);
  }
  const std::string text = doc.dump(2);
  const auto answers = [&] {
    std::string out;
    const auto add = [&](const std::vector<ClipboardItem>& items) {
      for (const auto& item : items) out += item.id + ":" + item.value + (item.favorite ? "*" : "") + " ";
      out += "| ";
    };
    const std::optional<tvl_models::ClipboardGroup> groups[] = {std::nullopt, tvl_models::ClipboardGroup::kText,
                                                                tvl_models::ClipboardGroup::kImage};
    for (const auto& group : groups) {
      for (const bool favorites : {false, true}) {
        add(ok(db_->get_clipboard_history(0, 0, group, favorites)));
        add(ok(db_->get_clipboard_history(2, 1, group, favorites)));
        out += std::to_string(ok(db_->get_clipboard_count(group, favorites, std::nullopt))) + " ";
      }
    }
    for (const char* query : {"alpha", "delta", "first", "second", "noted", "epsilon", "beta two"}) {
      add(ok(db_->search_clipboard_history(query, 10, 0)));
      out += std::to_string(ok(db_->get_clipboard_count(std::nullopt, true, std::string(query)))) + " ";
    }
    return out;
  };
  ok(db_->restore(R"({"groups":[],)" + text.substr(1)));
  const std::string as_tree = answers();
  EXPECT_NE(as_tree.find("dup:delta second*"), std::string::npos) << as_tree;
  EXPECT_EQ(as_tree.find("delta first"), std::string::npos) << as_tree;
  EXPECT_NE(as_tree.find("t4:alpha four*"), std::string::npos) << "every entry reads";
  ok(db_->clear_clipboard_history());
  ok(db_->restore(tvl_models::json::PaddedText(text)));
  EXPECT_EQ(answers(), as_tree);
}

TEST_F(BackupTest, RestoreKeepsClipboardHistoryUnlessTheDocumentCarriesOne) {
  fill();
  const std::string without = ok(db_->backup_with_options({}));
  auto third = ClipboardItem::make("c3", tvl_models::ClipboardItemType::kText, "three");
  ASSERT_TRUE(db_->insert_clipboard_item(third).has_value());
  ok(db_->restore(without));
  EXPECT_EQ(clipboard_count(), 3u);

  // A document with an empty history empties it.
  auto doc = json::parse(without);
  doc["clipboardItems"] = json::array();
  ok(db_->restore(doc.dump()));
  EXPECT_EQ(clipboard_count(), 0u);
  EXPECT_EQ(count("clipboard_hash:"), 0u);
}

TEST_F(BackupTest, MergeImportTwiceDoublesTheLibraryButNotTheHistory) {
  fill();
  const std::string doc = ok(db_->backup());
  for (int round = 1; round <= 2; ++round) {
    const auto result = ok(db_->import_backup(doc, false));
    EXPECT_EQ(result.groups, 2u);
    EXPECT_EQ(result.snippets, 2u);
    EXPECT_EQ(result.files, 3u);
    EXPECT_EQ(result.clipboard_items, 0u);  // same ids, not newer
  }
  const auto after = json::parse(ok(db_->backup()));
  EXPECT_EQ(after["groups"].size(), 6u);
  EXPECT_EQ(after["snippets"].size(), 6u);
  EXPECT_EQ(after["files"].size(), 9u);
  EXPECT_EQ(after["root_group"]["children"].size(), 3u);
  EXPECT_EQ(clipboard_count(), 2u);
  EXPECT_EQ(db_->get_triggers()->size(), 9u);
}

TEST_F(BackupTest, MergedSnippetsAreNewLocalSnippets) {
  use_settings("github");
  fill();
  ok(db_->update_snippet_cloud_metadata(a_, "gist-1", std::string("https://gist/1")));
  auto doc = json::parse(ok(db_->backup()));
  // A newer copy of a clipboard entry replaces the stored one; an older
  // does not.
  doc["clipboardItems"][1]["createTime"] = "2030-01-01T00:00:00Z";
  doc["clipboardItems"][1]["value"] = "one, changed";
  doc["clipboardItems"][0]["createTime"] = "2000-01-01T00:00:00Z";
  const auto result = ok(db_->import_backup(doc.dump(), false));
  EXPECT_EQ(result.clipboard_items, 1u);
  EXPECT_EQ(ok(db_->get_clipboard_item("c1"))->value, "one, changed");
  EXPECT_TRUE(ok(db_->find_duplicate_clipboard("one, changed")).has_value());
  EXPECT_FALSE(ok(db_->find_duplicate_clipboard("one")).has_value());

  std::size_t with_gist = 0;
  for (const auto& s : ok(db_->get_snippets_raw())) {
    if (s.key == a_) continue;
    if (s.gid) ++with_gist;
    if (s.key != b_) {
      EXPECT_FALSE(s.raw_url);
      EXPECT_EQ(s.flag, tvl_models::kSnippetCreatedLocally);
    }
  }
  EXPECT_EQ(with_gist, 0u);
  EXPECT_EQ(snippet_raw(a_)->gid, "gist-1");
}

TEST_F(BackupTest, OverwriteImportReplacesTheLibraryAndReparentsToTheCurrentRoot) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  // From another account of the same kind.
  const std::string other_root = "group_root_id_someone";
  doc["root_group"]["key"] = other_root;
  for (auto& g : doc["groups"]) {
    if (g["superKey"] == root_) g["superKey"] = other_root;
  }
  add_snippet(root_, "Gone");
  const auto result = ok(db_->import_backup(doc.dump(), true));
  EXPECT_EQ(result.groups, 2u);
  EXPECT_EQ(result.snippets, 2u);
  EXPECT_EQ(result.files, 3u);
  EXPECT_EQ(group(root_).children, std::vector<std::string>{work_});
  EXPECT_EQ(group(work_).super_key, root_);
  EXPECT_FALSE(present(other_root));
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 2u);
  EXPECT_EQ(clipboard_count(), 2u);  // never touched by an import
}

TEST_F(BackupTest, SharedNamespaceRecordsAreSkippedOrRekeyed) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  auto shared = doc["snippets"][0];
  shared["key"] = "shared_snippet_id_7_snippet_id_x";
  doc["snippets"].push_back(shared);
  ok(db_->import_backup(doc.dump(), true));
  EXPECT_FALSE(present("shared_snippet_id_7_snippet_id_x"));
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 2u);
  ok(db_->restore(doc.dump()));
  EXPECT_FALSE(present("shared_snippet_id_7_snippet_id_x"));
  // Merge makes an ordinary snippet of it.
  const auto merged = ok(db_->import_backup(doc.dump(), false));
  EXPECT_EQ(merged.snippets, 3u);
  EXPECT_EQ(count("shared_snippet_id_"), 0u);
}

// A record that does not read costs a back-up that record only: refusing
// the whole back-up would leave the rest of the library without one.
TEST_F(BackupTest, UnreadableRecordsAreLeftOutAndTheRestRestores) {
  fill();
  const std::string lost_group = add_group("Lost", work_);
  add_snippet(lost_group, "Under lost", {"ul"});
  const std::string lost_snippet = add_snippet(sub_, "Lost snippet", {"ls"}).key;
  const std::string lost_file = snippet_raw(a_)->files[1];
  ok(db_->put(lost_group, R"({"title":"SECRET-CONTENT","children":[)"));
  ok(db_->put(lost_snippet, "SECRET-CONTENT"));
  ok(db_->put(lost_file, R"({"key":"SECRET-CONTENT"})"));

  const auto backed_up = db_->backup();
  ASSERT_TRUE(backed_up.has_value()) << backed_up.error().text();
  const std::string& text = *backed_up;
  EXPECT_EQ(text.find("SECRET-CONTENT"), std::string::npos);
  const auto doc = json::parse(text);
  const auto keys_of = [](const json& list) {
    std::vector<std::string> keys;
    for (const auto& record : list) keys.push_back(record["key"]);
    return keys;
  };
  EXPECT_EQ(keys_of(doc["groups"]), (std::vector<std::string>{work_, sub_}));
  EXPECT_EQ(keys_of(doc["snippets"]), (std::vector<std::string>{b_, a_}));
  EXPECT_EQ(doc["files"].size(), 2u);

  ok(db_->restore(text));
  EXPECT_FALSE(present(lost_group));
  EXPECT_FALSE(present(lost_snippet));
  EXPECT_EQ(ok(db_->get_snippets()).size(), 2u);
  EXPECT_EQ(db_->get_triggers()->size(), 2u);
  EXPECT_EQ(without_timestamp(ok(db_->backup())), without_timestamp(text));
  EXPECT_EQ(ok(db_->import_backup(text, false)).snippets, 2u);
  EXPECT_EQ(ok(db_->get_snippets()).size(), 4u);
}

// A back-up file is whatever the user picks: nesting far deeper than any
// document is refused with the reader's error, and changes nothing.
TEST_F(BackupTest, DeeplyNestedDocumentsAreRefused) {
  fill();
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  const std::vector<std::string> documents = {
      deep,
      R"({"version":"3.0","groups":[)" + deep + "]}",
      R"({"version":"3.0","root_group":)" + deep + "}",
      R"({"version":"3.0","clipboardItems":)" + deep + "}",
  };
  const auto before = everything();
  for (const auto& document : documents) {
    SCOPED_TRACE(document.substr(0, 40));
    const auto error_of = [](const auto& result) {
      return result ? std::string("(no error)") : result.error().text();
    };
    for (const auto& error :
         {error_of(db_->restore(document)), error_of(db_->import_backup(document, true)),
          error_of(db_->import_backup(document, false))}) {
      EXPECT_TRUE(error.starts_with("Serialization error: recursion limit exceeded")) << error;
    }
    EXPECT_TRUE(everything() == before);
  }
}

// Every way an import or a restore fails, each leaving the store exactly as
// it was.
TEST_F(BackupTest, FailuresChangeNothing) {
  fill();
  const auto good = json::parse(ok(db_->backup()));
  const auto with = [&](const std::function<void(json&)>& change) {
    json doc = good;
    change(doc);
    return doc.dump();
  };
  struct Case {
    const char* name;
    std::string document;
    bool import_fails;
    bool restore_fails;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"not json", "{\"version\": ", true, true, "Serialization error: "},
      {"numeric version", with([](json& d) { d["version"] = 3; }), true, false,
       "Invalid operation: Unsupported backup version: "},
      {"old version", with([](json& d) { d["version"] = "2.0"; }), true, false,
       "Invalid operation: Unsupported backup version: 2.0"},
      {"account", with([](json& d) { d["account_type"] = "github"; }), true, false,
       "Invalid operation: Backup account type 'github' does not match current 'local'"},
      {"no data", with([](json& d) {
         d.erase("root_group");
         d["groups"] = d["snippets"] = d["files"] = json::array();
       }),
       true, false, "Invalid operation: No snippet data found in backup file"},
      {"bad group", with([](json& d) { d["groups"][1]["title"] = 5; }), true, true,
       "Serialization error: "},
      {"bad snippet", with([](json& d) { d["snippets"][1] = "text"; }), true, true,
       "Serialization error: "},
      {"bad file", with([](json& d) { d["files"][2].erase("content"); }), true, true,
       "Serialization error: "},
      {"bad root", with([](json& d) { d["root_group"] = json::array(); }), false, true,
       "Serialization error: "},
      {"misfit group key", with([](json& d) { d["groups"][0]["key"] = "config_id_shared"; }), true,
       true, "Invalid operation: Backup group key does not fit its kind: config_id_shared"},
      {"misfit snippet key", with([](json& d) { d["snippets"][0]["key"] = "clipboard_config"; }),
       true, true, "Invalid operation: Backup snippet key does not fit its kind: clipboard_config"},
      {"misfit file key", with([](json& d) { d["files"][0]["key"] = "ai_conversation_list"; }),
       true, true,
       "Invalid operation: Backup file key does not fit its kind: ai_conversation_list"},
      {"not an object", "[1, 2]", true, true, "Invalid operation: "},
      {"misfit root key", with([](json& d) { d["root_group"]["key"] = "group_id_x"; }), false, true,
       "Invalid operation: Backup root group key does not fit its kind: group_id_x"},
  };
  // The store as a successful restore of the good document leaves it, which
  // is how the loop puts it back after an import that succeeds.
  ok(db_->restore(good.dump()));
  const auto before = everything();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool overwrite : {true, false}) {
      auto imported = db_->import_backup(c.document, overwrite);
      // Merge gives every record a new key, so a misfit key cannot harm it.
      const bool misfit = std::string(c.message_start).find("does not fit") != std::string::npos;
      if (c.import_fails && !(misfit && !overwrite)) {
        ASSERT_FALSE(imported.has_value());
        EXPECT_TRUE(imported.error().text().starts_with(c.message_start))
            << imported.error().text();
        EXPECT_TRUE(everything() == before);
      }
      if (imported) ok(db_->restore(good.dump()));
    }
    if (c.restore_fails) {
      auto restored = db_->restore(c.document);
      ASSERT_FALSE(restored.has_value());
      EXPECT_TRUE(restored.error().text().starts_with(c.message_start)) << restored.error().text();
      EXPECT_TRUE(everything() == before);
      // The same refusal for the document laid out for the reader.
      auto laid_out = db_->restore(tvl_models::json::PaddedText(c.document));
      ASSERT_FALSE(laid_out.has_value());
      EXPECT_EQ(laid_out.error().text(), restored.error().text());
      EXPECT_TRUE(everything() == before);
    }
  }
}

// A restore that must wait for something before it replaces the library
// (a download's safety copy, made durable meanwhile): asked once, after the
// whole document has read; when it refuses, its error is the restore's and
// nothing changes, whether the document is written as it is read or read as
// a tree; a document that does not read never asks.
TEST_F(BackupTest, ARestoreCommitsOnlyOnceWhatComesFirstIsDone) {
  fill();
  const std::string stored = ok(db_->backup());
  add_later();
  const std::string next = ok(db_->backup());
  // A member given twice: read as a tree, which keeps the last.
  const std::string twice = "{\"version\": \"2.0\"," + next.substr(next.find('{') + 1);
  auto unreadable = json::parse(next);
  unreadable["snippets"].back()["description"] = 5;
  ok(db_->restore(stored));
  const auto before = everything();
  const DbError refusal = DbError::file("Cannot sync /data/tavrel-safety-1.json: Input/output error");
  struct Case {
    const char* name;
    std::string document;
    bool reads;
  };
  const Case cases[] = {{"in one pass", next, true}, {"as a tree", twice, true}, {"unreadable", unreadable.dump(2), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    auto refused = db_->restore(tvl_models::json::PaddedText(c.document), [&](const RestoreChange&) -> DbResult<void> {
      ++asked;
      return std::unexpected(refusal);
    });
    ASSERT_FALSE(refused.has_value());
    if (c.reads) {
      EXPECT_EQ(refused.error().text(), refusal.text());
      EXPECT_EQ(asked, 1);
    } else {
      EXPECT_TRUE(refused.error().text().starts_with("Serialization error: ")) << refused.error().text();
      EXPECT_EQ(asked, 0);
    }
    EXPECT_TRUE(everything() == before);
    EXPECT_EQ(clipboard_count(), 2u);
    auto found = ok(db_->search_clipboard_history("one", 10, 0));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "c1");
    if (!c.reads) continue;
    asked = 0;
    ok(db_->restore(tvl_models::json::PaddedText(c.document), [&](const RestoreChange&) -> DbResult<void> {
      ++asked;
      return {};
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(clipboard_count(), 302u);
    EXPECT_EQ(ok(db_->search_clipboard_history("later 3", 100, 0)).size(), 43u);
    ok(db_->restore(stored));
  }
}

// While a restore replaces the history, a search, a count and a page answer
// from the history the store holds (the old one until the restore commits,
// then the new one), never from an index emptied before the commit; a
// restore that fails leaves the old history answering throughout. A second
// thread searches without a pause; each restore also waits, just before it
// commits, for searches made at that moment.
TEST_F(BackupTest, TheHistoryAnswersThroughoutARestore) {
  fill();
  add_later();
  const std::string old_history = ok(db_->backup());
  // The same texts under other ids, so that each answer tells which
  // history gave it.
  auto doc = json::parse(old_history);
  for (auto& item : doc["clipboardItems"]) item["id"] = "r" + item["id"].get<std::string>();
  const std::string new_history = doc.dump(2);

  // Which histories an answer may come from: 1 the old, 2 the new.
  std::atomic<int> allowed{1};
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::string first_wrong;
  std::mutex wrong_mutex;
  const auto from = [](const std::vector<ClipboardItem>& items) {
    int of = 0;
    for (const auto& item : items) of |= item.id.starts_with("rn") ? 2 : item.id.starts_with("n") ? 1 : 4;
    return of;
  };
  std::thread searcher([&] {
    while (!done) {
      const int before = allowed.load();
      const auto found = db_->search_clipboard_history("later", 1000, 0);
      const auto counted = db_->get_clipboard_count(std::nullopt, false, std::string("later"));
      const auto listed = db_->get_clipboard_history(5, 0, std::nullopt, false);
      const int may = before | allowed.load();
      const int of = found ? from(*found) : 0;
      const bool right = found && found->size() == 300 && (of == 1 || of == 2) && (of & may) == of && counted &&
                         *counted == 300 && listed && listed->size() == 5;
      if (!right && wrong++ == 0) {
        std::lock_guard lock(wrong_mutex);
        first_wrong = "found " + std::to_string(found ? found->size() : 0) + " from " + std::to_string(of) +
                      ", allowed " + std::to_string(may) + ", counted " +
                      std::to_string(counted ? *counted : 0) + ", listed " +
                      std::to_string(listed ? listed->size() : 0);
      }
      ++answered;
    }
  });
  // Waits for two answers begun after the restore reached its commit.
  const auto searched_meanwhile = [&]() -> DbResult<void> {
    const int at = answered.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered.load() < at + 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(answered.load(), at + 3);
    return {};
  };
  struct Step {
    const char* name;
    const std::string& document;
    int to;  // the history after it
    bool fails;
  };
  const Step steps[] = {
      {"to the new", new_history, 2, false},
      {"back to the old", old_history, 1, false},
      {"one that fails before its commit", new_history, 1, true},
      {"to the new again", new_history, 2, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Until the restore returns, the history it started from or the one
    // it leaves.
    allowed = allowed.load() | step.to;
    auto restored = db_->restore(tvl_models::json::PaddedText(step.document), [&](const RestoreChange&) -> DbResult<void> {
      auto waited = searched_meanwhile();
      if (step.fails) return std::unexpected(DbError::file("Cannot sync the safety copy"));
      return waited;
    });
    EXPECT_EQ(restored.has_value(), !step.fails);
    allowed = step.to;
    // And a text handed over, with no wait at all.
    if (!step.fails) ok(db_->restore(std::string(step.document)));
  }
  done = true;
  searcher.join();
  EXPECT_EQ(wrong.load(), 0) << first_wrong;
  EXPECT_GT(answered.load(), 8);
  EXPECT_EQ(from(ok(db_->search_clipboard_history("later", 1000, 0))), 2);
}

// A restore written as it is read fails only as a whole: a document whose
// very last record does not read, after a long history that replaces the
// one stored, leaves the store, the history's search and the trigger list
// as they were.
TEST_F(BackupTest, ADocumentThatFailsAtItsLastRecordChangesNothing) {
  fill();
  const std::string stored = ok(db_->backup());
  add_later();
  auto doc = json::parse(ok(db_->backup()));
  doc["snippets"].back()["description"] = 5;
  const std::string failing = doc.dump(2);
  ok(db_->restore(stored));
  const auto before = everything();
  const auto triggers = db_->get_triggers()->size();
  auto restored = db_->restore(failing);
  ASSERT_FALSE(restored.has_value());
  EXPECT_TRUE(restored.error().text().starts_with("Serialization error: ")) << restored.error().text();
  auto laid_out = db_->restore(tvl_models::json::PaddedText(failing));
  ASSERT_FALSE(laid_out.has_value());
  EXPECT_EQ(laid_out.error().text(), restored.error().text());
  EXPECT_TRUE(everything() == before);
  EXPECT_EQ(clipboard_count(), 2u);
  auto found = ok(db_->search_clipboard_history("one", 10, 0));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "c1");
  EXPECT_EQ(db_->get_triggers()->size(), triggers);
}

// A restore leaves nothing of the library it replaces, whatever bytes the
// old records' keys hold.
TEST_F(BackupTest, ARestoreLeavesNoOldRecordWhateverItsKey) {
  fill();
  const std::string document = ok(db_->backup());
  ok(db_->restore(document));
  const auto before = everything();
  const std::vector<std::string> strays = {
      std::string(tvl_models::kSnippetKeyPrefix) + "\xFF\xFE",
      std::string(tvl_models::kGroupKeyPrefix) + "x\xC3",
      std::string(tvl_models::kFileKeyPrefix) + "\x80",
      std::string(tvl_models::kClipboardKeyPrefix) + "\xFF",
  };
  for (const auto& key : strays) ok(db_->put(key, "{}"));
  ok(db_->restore(document));
  for (const auto& key : strays) EXPECT_FALSE(present(key)) << key;
  EXPECT_TRUE(everything() == before);
}

// A restore, and an import over the library, replace the library of the
// account they run in, and only that one: each account keeps its own tree
// under its own root, and a download into one must not empty the others,
// which come back whole, byte for byte, when the person switches to them
// again.
TEST_F(BackupTest, ARestoreOrAnImportOverTheLibraryReplacesOnlyTheLibraryOfTheCurrentAccount) {
  const auto switch_to = [&](std::string_view account) {
    db_->set_user_id(account);
    ok(db_->create_root_group());
    ok(db_->reset_triggers());
  };
  // The stored records of `account`'s library, by key, read through a
  // back-up taken there.
  const auto library_of = [&](std::string_view account) {
    const std::string was = db_->get_user_id();
    switch_to(account);
    const auto doc = json::parse(ok(db_->backup()));
    switch_to(was);
    std::map<std::string, std::string> records;
    const auto take = [&](const json& record) {
      const auto key = record["key"].get<std::string>();
      records[key] = ok(db_->get(key)).value_or("(none)");
    };
    take(doc["root_group"]);
    for (const char* list : {"groups", "snippets", "files"}) {
      for (const auto& record : doc[list]) take(record);
    }
    return records;
  };
  const auto personal_states = [&] {
    std::vector<std::pair<std::string, std::string>> states;
    for (const auto prefix : {tvl_models::kPersonalGistStateKeyPrefix, tvl_models::kPersonalGroupStateKeyPrefix,
                              tvl_models::kPersonalOrderStateKeyPrefix}) {
      for (auto& state : ok(db_->scan_prefix(prefix))) states.push_back(std::move(state));
    }
    return states;
  };
  const auto library_records = [&] {
    return count(tvl_models::kRootGroupKeyPrefix) + count(tvl_models::kGroupKeyPrefix) +
           count(tvl_models::kSnippetKeyPrefix) + count(tvl_models::kFileKeyPrefix);
  };
  // Nested groups with snippets of one and of two files, in either account,
  // and the personal sync state of the local one's.
  fill();
  ok(db_->put_personal_gist_state({.snippet_id = a_, .cloud_version = 1, .checksum = "c"}));
  ok(db_->put_personal_group_state({.group_id = sub_, .checksum = "g"}));
  ok(db_->put_personal_order_state({.parent_key = work_, .checksum = "o"}));
  switch_to("webdav");
  const std::string webdav_root = ok(db_->create_root_group());
  const std::string notes = add_group("Notes", webdav_root);
  add_snippet(add_group("Deep", add_group("Deeper", notes)), "W", {"w1", "w2"});
  add_snippet(webdav_root, "Top", {"top"});

  struct Case {
    const char* name;
    const char* restored_in;
    const char* other;
    int form;  // restored lent, handed over, laid out, read as a tree; imported over
  };
  const Case cases[] = {
      {"WebDAV, lent", "webdav", "local", 0},
      {"WebDAV, handed over", "webdav", "local", 1},
      {"WebDAV, laid out", "webdav", "local", 2},
      {"WebDAV, as a tree", "webdav", "local", 3},
      {"local, lent", "local", "webdav", 0},
      {"local, as a tree", "local", "webdav", 3},
      {"WebDAV, imported over", "webdav", "local", 4},
      {"local, imported over", "local", "webdav", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch_to(c.restored_in);
    const std::string document = ok(db_->backup());
    const auto backed_up = library_of(c.restored_in);
    // What changed since the back-up goes with the restore.
    const std::string root = ok(db_->create_root_group());
    add_snippet(add_group("Since", add_group("Then", root)), "Since", {"s1", "s2"});
    const auto other = library_of(c.other);
    const auto states = personal_states();
    switch (c.form) {
      case 0: ok(db_->restore(std::string_view(document))); break;
      case 1: ok(db_->restore(std::string(document))); break;
      case 2: ok(db_->restore(tvl_models::json::PaddedText(document))); break;
      case 3: ok(db_->restore(R"({"groups":[],)" + document.substr(1))); break;
      default: ok(db_->import_backup(document, true)); break;
    }
    EXPECT_EQ(library_of(c.restored_in), backed_up);
    EXPECT_EQ(library_of(c.other), other);
    EXPECT_EQ(library_records(), backed_up.size() + other.size());
    // The personal sync state describes the local library: it stays with
    // it, and goes with it when that is the one replaced.
    if (c.restored_in == std::string("local")) {
      EXPECT_TRUE(personal_states().empty());
    } else {
      EXPECT_EQ(personal_states(), states);
    }
    // Chosen again, the other account's library is the one its walks and
    // its triggers read.
    switch_to(c.other);
    EXPECT_EQ(ok(db_->get_snippets()).size(), 2u);
    EXPECT_EQ(db_->get_triggers()->size(), 3u);
    switch_to(c.restored_in);
  }
}

// A document of another account's library, restored or imported over the
// library here, would write over that account's records under their own
// keys, and a restore over its root's list of children: it is refused
// whole, in every form a document comes in, with the store as it was.
TEST_F(BackupTest, ADocumentOfAnotherAccountsLibraryIsRefusedAndNothingChanges) {
  fill();
  auto local = json::parse(ok(db_->backup()));
  // A back-up without its account, as older versions wrote them.
  local.erase("account_type");
  db_->set_user_id("webdav");
  const std::string webdav_root = ok(db_->create_root_group());
  ok(db_->reset_triggers());
  add_snippet(add_group("Notes", webdav_root), "W", {"w1"});
  // The same records under this account's own root.
  auto rerooted = local;
  rerooted["root_group"]["key"] = webdav_root;
  for (auto& group : rerooted["groups"]) {
    if (group["superKey"] == root_) group["superKey"] = webdav_root;
  }

  const std::string another_root =
      "Backup holds the library of another account (" + root_ + "); nothing was restored";
  const std::string theirs = "Backup record " + work_ + " belongs to another account's library; nothing was ";
  struct Case {
    const char* name;
    const json& document;
    int form;  // restored lent, handed over, laid out, read as a tree; imported over
    std::string error;
  };
  const Case cases[] = {
      {"another root, lent", local, 0, another_root},
      {"another root, handed over", local, 1, another_root},
      {"another root, laid out", local, 2, another_root},
      {"another root, as a tree", local, 3, another_root},
      {"their records, lent", rerooted, 0, theirs + "restored"},
      {"their records, as a tree", rerooted, 3, theirs + "restored"},
      {"another root, imported over", local, 4, theirs + "imported"},
      {"their records, imported over", rerooted, 4, theirs + "imported"},
  };
  const auto before = everything();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = c.document.dump(2);
    DbResult<void> done;
    switch (c.form) {
      case 0: done = db_->restore(std::string_view(document)); break;
      case 1: done = db_->restore(std::string(document)); break;
      case 2: done = db_->restore(tvl_models::json::PaddedText(document)); break;
      case 3: done = db_->restore(R"({"groups":[],)" + document.substr(1)); break;
      default: {
        auto imported = db_->import_backup(document, true);
        if (!imported) done = std::unexpected(imported.error());
      }
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text(), "Invalid operation: " + c.error);
    EXPECT_EQ(everything(), before);
  }
}

// A restore that outgrows the store's map gives the same library and
// history as one that fits, the duplicate lookup included: a document lent
// is written again from the start once the map has grown; one handed over
// (a text, a download) is freed once read, before the write commits, so
// the map is grown before the write starts.
TEST_F(BackupTest, ARestoreThatOutgrowsTheMapIsWrittenWhole) {
  fill();
  for (int i = 0; i < 200; ++i) {
    auto item = ClipboardItem::make("big" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                    std::string(6000, static_cast<char>('a' + i % 5)));
    item.create_time += std::chrono::seconds(10 + i);
    ASSERT_TRUE(db_->insert_clipboard_item(item).has_value());
  }
  const std::string document = ok(db_->backup());

  restore_in_every_form_into_a_small_map(document, [&](Database& small) {
    EXPECT_EQ(without_timestamp(ok(small.backup())), without_timestamp(document));
    EXPECT_EQ(ok(small.get_clipboard_count(std::nullopt, false, std::nullopt)), 202u);
    for (int i = 0; i < 5; ++i) {
      auto dup = ok(small.find_duplicate_clipboard(std::string(6000, static_cast<char>('a' + i))));
      ASSERT_TRUE(dup.has_value()) << i;
      // The newest item holding the content, as the document lists it first.
      EXPECT_EQ(dup->id, "big" + std::to_string(195 + i));
    }
    auto one = ok(small.find_duplicate_clipboard("one"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->id, "c1");
    EXPECT_EQ(small.get_triggers()->size(), 3u);
  });
}

// The same where the library, written after the history, is what outgrows
// the map: a document handed over is gone by then, so the map must have
// had the room from the start.
TEST_F(BackupTest, ALibraryThatOutgrowsTheMapIsRestoredWholeInEveryForm) {
  fill();
  for (int i = 0; i < 200; ++i) {
    ok(db_->create_file(a_, file_input("big" + std::to_string(i), std::string(4000, static_cast<char>('a' + i % 26)),
                                       "big" + std::to_string(i) + ".txt")));
  }
  const std::string document = ok(db_->backup());
  const auto triggers = db_->get_triggers()->size();
  restore_in_every_form_into_a_small_map(document, [&](Database& small) {
    // Compared whole, not printed: the document is about a megabyte.
    EXPECT_TRUE(without_timestamp(ok(small.backup())) == without_timestamp(document));
    EXPECT_EQ(small.get_triggers()->size(), triggers);
  });
}

// A restore over a large library reads every page of the store that holds
// an old record, to remove it or write over it in a copy of its own: what
// it has read is given back as it goes, so that the old library's pages
// are never held whole beside the write's copies. It restores the same.
// The library is one a restore wrote (as a download after another finds
// it), its records in key order: the system maps a page read in with its
// neighbours, which there are the next records rather than others'.
TEST_F(BackupTest, ARestoreOverALargeLibraryHoldsLittleOfTheStoreAtOnce) {
  const auto abbr = [](int i, int f) { return fmt::format("n{}f{}", i, f); };
  ok(tvl_testing::fill_numbered_library(*db_, 6000, abbr, [](int i, int f) { return fmt::format("{:->1200}", i * 2 + f); }));
  const std::string document = ok(db_->backup());
  ok(db_->restore(tvl_models::json::PaddedText(document)));
  const auto store_file = dir_.path() / "data.mdb";
  const std::size_t document_kib = document.size() / 1024;
  ok(db_->release_read_memory());
  const std::size_t before_kib = tvl_testing::present_kib_of_mapped(store_file);
  std::size_t peak_kib = 0;
  {
    tvl_testing::ResidentPeak peak(store_file);
    // Up to the commit: what the write itself holds.
    ok(db_->restore(tvl_models::json::PaddedText(document), [&](const RestoreChange& change) -> DbResult<void> {
      peak_kib = peak.stop();
      EXPECT_EQ(change.records_after, change.records_before);
      return {};
    }));
  }
  // The write maps in what it reads: none seen is the page map not read.
  EXPECT_GT(peak_kib, before_kib);
  EXPECT_LE(peak_kib, before_kib + document_kib / 3) << "of a " << document_kib << " KiB document, " << before_kib
                                                      << " KiB before";
  EXPECT_TRUE(without_timestamp(ok(db_->backup())) == without_timestamp(document));
  EXPECT_EQ(db_->get_triggers()->size(), 12000u);
}

// A restore that gives back the pages of the document it has read, and must
// then read the whole again (the tree reading of a record it does not take,
// a record cut short), restores a copy of the text: it ends exactly as a
// restore that kept the text, its library or error, with `before_commit`
// asked as often. A copy whose bytes differ, or none, changes nothing.
TEST_F(BackupTest, ARestoreThatGaveBackWhatItReadAndMustReadAgainEndsAsOneThatKeptIt) {
  fill();
  ok(tvl_testing::fill_numbered_library(*db_, 1700, [](int i, int f) { return fmt::format("g{}f{}", i, f); },
                                        [](int i, int f) { return fmt::format("{:->4000}", i * 2 + f); }));
  const std::string text = ok(db_->backup());
  // Pages go two megabytes at a time: at least one is behind the last
  // records wherever the text lies.
  ASSERT_GT(text.size(), std::size_t{6500} << 10);
  // The last record of the last list, the snippets.
  const std::size_t last_key = text.rfind("\n      \"key\": \"");
  ASSERT_NE(last_key, std::string::npos);
  std::string twice = text;
  twice.insert(last_key + 7, "\"key\": \"snippet_id_other\",\n      ");
  const std::string list_end = "\n    }\n  ],\n  \"timestamp\"";
  struct Form {
    const char* name;
    std::string text;
    int asked;  // copies asked for
  };
  const std::vector<Form> forms = {
      {"as written", text, 0},
      {"a key given twice in the last record, the last kept", twice, 1},
      {"a last record cut short", tvl_testing::replaced(text, list_end, list_end.substr(6)), 1},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // A restore replaces the library whole, whatever it was: the second
    // starts where the first left it.
    (void)db_->delete_snippet(a_);
    const auto before = everything();
    int kept_asked = 0;
    const auto kept = db_->restore(tvl_models::json::PaddedText(form.text), [&](const RestoreChange&) -> DbResult<void> {
      ++kept_asked;
      return {};
    });
    const auto after_kept = everything();
    EXPECT_EQ(after_kept != before, kept.has_value());
    int asked = 0;
    int copies = 0;
    const auto given = db_->restore(
        tvl_models::json::PaddedText(form.text),
        [&](const RestoreChange&) -> DbResult<void> {
          ++asked;
          return {};
        },
        [&]() -> DbResult<tvl_models::json::PaddedText> {
          ++copies;
          return tvl_models::json::PaddedText(form.text);
        });
    EXPECT_EQ(copies, form.asked);
    ASSERT_EQ(given.has_value(), kept.has_value()) << (given ? kept.error().text() : given.error().text());
    if (!given) {
      EXPECT_EQ(given.error().text(), kept.error().text());
    }
    EXPECT_EQ(asked, kept_asked);
    EXPECT_TRUE(everything() == after_kept);
  }

  // A copy that is not the text first read, or none.
  (void)db_->delete_snippet(a_);
  const auto before = everything();
  std::string other = twice;
  other[other.size() / 2] = other[other.size() / 2] == '-' ? '=' : '-';
  const DbError failed = DbError::plain("no copy");
  const std::vector<std::pair<std::function<DbResult<tvl_models::json::PaddedText>()>, std::string>> copies = {
      {[&]() -> DbResult<tvl_models::json::PaddedText> { return tvl_models::json::PaddedText(other); },
       "Invalid operation: Backup document read again is not the one first read; nothing was restored"},
      {[&]() -> DbResult<tvl_models::json::PaddedText> { return std::unexpected(failed); }, failed.text()},
  };
  for (const auto& [copy, error] : copies) {
    SCOPED_TRACE(error);
    const auto given = db_->restore(tvl_models::json::PaddedText(twice), {}, copy);
    ASSERT_FALSE(given.has_value());
    EXPECT_EQ(given.error().text(), error);
    EXPECT_TRUE(everything() == before);
  }
}

// A back-up after the first takes every text of the library into view
// again, a large library's in key ranges on several threads at once: byte
// for byte the document the first one wrote, whole and in parts, each time.
TEST_F(BackupTest, ALargeLibraryTakenIntoViewOnSeveralThreadsBacksUpTheSameDocument) {
  const auto abbr = [](int i, int f) { return fmt::format("n{}f{}", i, f); };
  // 6,000 snippets and 12,000 files: texts enough for two threads.
  const auto content = [](int i, int f) { return fmt::format("{:->300}", i * 2 + f); };
  ok(tvl_testing::fill_numbered_library(*db_, 6000, abbr, content));
  const auto timeless = [](std::string text) {
    const std::string mark = "\"timestamp\": \"";
    const auto at = text.find(mark);
    if (at != std::string::npos) text.erase(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
    return text;
  };
  const std::string first = timeless(ok(db_->backup()));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(timeless(ok(db_->backup())) == first) << "whole, round " << round;
    std::string in_parts;
    ok(db_->backup_in_parts({.include_clipboard = true}, [&](std::string_view part) {
      in_parts += part;
      return true;
    }));
    EXPECT_TRUE(timeless(in_parts) == first) << "in parts, round " << round;
  }
}

// The compact twin of a document, collected, its timestamp left out.
struct CollectedTwin final : DocumentTwin {
  std::string text;
  std::optional<bool> whole;
  bool leaves_out(std::string_view key) const override { return key == "timestamp"; }
  void part(std::string& piece) override { text += piece; }
  void ended(bool written_whole) override { whole = written_whole; }
};

// A document written in parts while the library is walked has its
// snippets written in runs by the writer and, once its walk is over, by
// the caller beside it, and with cores enough its files in batches by a
// helper as the walk lists them: the same document and the same twin as
// written whole on one thread, whatever the runs hold where they meet,
// and a reader that stops it anywhere stops it.
TEST_F(BackupTest, SnippetsWrittenBesideTheWriterMakeTheSameDocumentAndTwin) {
  const std::string odd = "quote \" slash \\ tab \t line \n \x01 \u00e9 \u6f22 \U0001F600 end";
  const Group root = group(root_);
  std::vector<KeyWrite> writes;
  std::vector<std::string> top;
  int numbered = 0;
  // `count` snippets in a new group under `parent`; every 16th in each of
  // these shapes, a run's end or start falling anywhere among them: stored
  // in a form the writer does not write (read into its record first),
  // stored so that only its summary reads (left out), without files; and
  // every fourth with escapes and texts past ASCII.
  const auto add_group_of = [&](std::vector<std::string>& parent_children, const std::string& parent, int count,
                                bool with_empty_group) {
    Group g;
    g.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
    g.super_key = parent;
    g.title = "group " + std::to_string(parent_children.size());
    if (with_empty_group) {
      Group empty;
      empty.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
      empty.super_key = g.key;
      empty.title = "empty";
      writes.push_back({empty.key, empty.serialize()});
      g.children.push_back(empty.key);
    }
    for (int n = 0; n < count; ++n, ++numbered) {
      const int i = numbered;
      Snippet snippet;
      snippet.key = tvl_models::new_record_key(tvl_models::kSnippetKeyPrefix);
      snippet.super_key = g.key;
      snippet.description = (i % 16 == 0 ? "UNREADABLE" : i % 4 == 0 ? odd : "snippet") + std::to_string(i);
      snippet.created_at = snippet.updated_at = "2024-05-06T07:08:09+00:00";
      if (i % 16 != 1) {
        File file;
        file.key = tvl_models::new_record_key(tvl_models::kFileKeyPrefix);
        file.super_key = snippet.key;
        file.filename = "f.txt";
        file.env = "plain";
        file.content = (i % 4 == 0 ? odd : "content ") + std::to_string(i);
        file.abbr = "a" + std::to_string(i);
        writes.push_back({file.key, file.serialize()});
        snippet.files.push_back(file.key);
      }
      std::string text = snippet.serialize();
      if (i % 16 == 15) text.insert(1, R"("extra":"LEFT-OUT",)");
      if (i % 16 == 0) {
        const std::string description = R"("description":")";
        const auto at = text.find(description);
        EXPECT_NE(at, std::string::npos);
        text.replace(at, description.size(), R"("description":7,"x":")");
      }
      writes.push_back({snippet.key, text});
      g.children.push_back(snippet.key);
    }
    writes.push_back({g.key, g.serialize()});
    parent_children.push_back(g.key);
    return g.key;
  };
  std::vector<std::string> children = root.children;
  const std::string first_group = add_group_of(children, root_, 700, false);
  {
    // An empty group between two full ones.
    Group empty;
    empty.key = tvl_models::new_record_key(tvl_models::kGroupKeyPrefix);
    empty.super_key = root_;
    empty.title = "empty at the top";
    writes.push_back({empty.key, empty.serialize()});
    children.push_back(empty.key);
  }
  add_group_of(children, root_, 900, true);
  add_group_of(children, root_, 1000, false);
  Group new_root = root;
  new_root.children = children;
  writes.push_back({new_root.key, new_root.serialize()});
  ok(db_->apply(writes));
  // A snippet listed twice, and one of a run's shapes, is written twice.
  {
    Group first = group(first_group);
    first.children.push_back(first.children[300]);
    first.children.push_back(first.children[15]);
    ok(db_->put(first.key, first.serialize()));
  }

  const auto timeless = [](std::string text) {
    const std::string mark = "\"timestamp\": \"";
    const auto at = text.find(mark);
    if (at != std::string::npos) text.erase(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
    return text;
  };
  const BackupOptions variants[] = {{}, {.include_clipboard = true, .for_remote = true}};
  for (const bool kept : {false, true}) {
    // The second time with every record kept parsed by a walk.
    if (kept) ok(db_->get_snippets());
    for (std::size_t v = 0; v < std::size(variants); ++v) {
      SCOPED_TRACE(std::string(kept ? "records kept parsed" : "stored texts") + ", variant " + std::to_string(v));
      const std::string whole = timeless(ok(db_->backup_with_options(variants[v])));
      EXPECT_EQ(whole.find("UNREADABLE"), std::string::npos);
      EXPECT_EQ(whole.find("LEFT-OUT"), std::string::npos);
      EXPECT_NE(whole.find("\"description\": \"snippet15\""), std::string::npos);
      EXPECT_NE(whole.find("\\t line \\n \\u0001 \u00e9"), std::string::npos);
      // Written on one thread, in place: the twin to match.
      CollectedTwin in_place;
      ok(db_->backup_in_parts(variants[v], [](std::string&) { return true; }, [](std::size_t) {}, &in_place));
      ASSERT_EQ(in_place.whole, true);
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string text;
        CollectedTwin twin;
        ok(db_->backup_in_parts(
            variants[v],
            [&](std::string& part) {
              text += part;
              return true;
            },
            {}, &twin));
        EXPECT_TRUE(timeless(text) == whole);
        EXPECT_EQ(twin.whole, true);
        EXPECT_TRUE(twin.text == in_place.text);
      }
    }
  }
  // Stopped by its reader at the part that takes it past a tenth of its
  // length, past the snippets' start, halfway through them, and at its end.
  const std::string whole = timeless(ok(db_->backup_with_options({})));
  const std::size_t list_at = whole.find("\"snippets\": [");
  ASSERT_NE(list_at, std::string::npos);
  for (const std::size_t past : {whole.size() / 10, list_at + 1, list_at + (whole.size() - list_at) / 2, whole.size()}) {
    SCOPED_TRACE("stopped past " + std::to_string(past) + " of " + std::to_string(whole.size()));
    std::string text;
    CollectedTwin twin;
    const auto stopped = db_->backup_in_parts(
        {},
        [&](std::string& part) {
          text += part;
          return text.size() < past;
        },
        {}, &twin);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().text(), "Invalid operation: Backup stopped by its reader");
    EXPECT_GE(text.size(), past);
    EXPECT_TRUE(whole.starts_with(timeless(text)));
    EXPECT_FALSE(twin.whole.has_value());
  }
}

TEST_F(BackupTest, WhatImportAndRestoreLetThrough) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  // A shared group mounted in the tree stays out of a back-up.
  ok(db_->put("shared_group_id_9",
              Group{.key = "shared_group_id_9", .children = {"shared_snippet_id_9_snippet_id_u"}}
                  .serialize()));
  ok(db_->put("shared_snippet_id_9_snippet_id_u",
              Snippet{.key = "shared_snippet_id_9_snippet_id_u"}.serialize()));
  auto root = group(root_);
  root.children.push_back("shared_group_id_9");
  ok(db_->put(root_, root.serialize()));
  EXPECT_EQ(json::parse(ok(db_->backup()))["snippets"].size(), 2u);

  // Restore looks at neither the version nor the account kind.
  doc["version"] = "2.0";
  doc["account_type"] = "github";
  ok(db_->restore(doc.dump()));
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 2u);
  // Nor at a byte-order mark before the document.
  ok(db_->restore("\xEF\xBB\xBF" + doc.dump()));
  EXPECT_EQ(ok(db_->get_snippets_raw()).size(), 2u);
  // An import without an account kind skips that check; an empty document
  // with a null root passes and leaves only the fresh root.
  doc["version"] = "3.0";
  doc.erase("account_type");
  EXPECT_EQ(ok(db_->import_backup(doc.dump(), false)).snippets, 2u);
  const auto empty =
      json{{"version", "3.0"}, {"root_group", nullptr}, {"groups", json::array()}}.dump();
  const auto result = ok(db_->import_backup(empty, true));
  EXPECT_EQ(result.groups + result.snippets + result.files + result.clipboard_items, 0u);
  EXPECT_EQ(count("snippet_id_") + count("group_id_"), 0u);
  EXPECT_TRUE(group(root_).children.empty());
}

// A document may name any key in a snippet's file list; deleting or
// changing that snippet must not reach records of other kinds.
TEST_F(BackupTest, FileListsNamingOtherRecordsReachNothing) {
  fill();
  auto doc = json::parse(ok(db_->backup()));
  doc["snippets"][0]["files"].push_back("config_id_shared");
  doc["snippets"][0]["files"].push_back("clipboard:c1");
  ok(db_->restore(doc.dump()));
  const std::string key = doc["snippets"][0]["key"];
  ok(db_->delete_file_from_snippet(key, "clipboard:c2"));
  EXPECT_TRUE(ok(db_->replace_snippet_files(key, {file_input("n", "new")})));
  ok(db_->delete_snippet(key));
  EXPECT_TRUE(present("config_id_shared"));
  EXPECT_TRUE(present("clipboard:c1"));
  EXPECT_TRUE(present("clipboard:c2"));
}

TEST_F(BackupTest, DeleteAllLeavesAnEmptyRootAndEverythingElse) {
  fill();
  ok(db_->put_personal_gist_state({.snippet_id = a_, .cloud_version = 1, .checksum = "c"}));
  ok(db_->delete_all_data());
  EXPECT_EQ(count("group_root_id_"), 1u);
  EXPECT_TRUE(group(root_).children.empty());
  EXPECT_EQ(count("snippet_id_") + count("file_id_") + count("group_id_"), 0u);
  EXPECT_EQ(count("tvlcloud_gist_state:"), 0u);
  EXPECT_EQ(clipboard_count(), 2u);
  EXPECT_TRUE(present("config_id_shared"));
}

// Emptying the library leaves nothing of it, whatever bytes the records'
// keys hold, and still nothing outside it. Deleting all data empties every
// account's library; an import over the library keeps another account's
// root, a library of its own.
TEST_F(BackupTest, EmptyingTheLibraryLeavesNoRecordWhateverItsKey) {
  struct Case {
    const char* name;
    std::function<void(Database&)> empty;
    bool keeps_other_roots;
  };
  const Case cases[] = {
      {"delete all", [](Database& db) { ok(db.delete_all_data()); }, false},
      {"overwriting import",
       [](Database& db) {
         ok(db.import_backup(json{{"version", "3.0"}, {"root_group", nullptr}, {"groups", json::array()}}.dump(),
                             true));
       },
       true},
  };
  fill();
  const std::vector<std::string> strays = {
      std::string(tvl_models::kSnippetKeyPrefix) + "\xFF\xFE",
      std::string(tvl_models::kGroupKeyPrefix) + "x\xC3",
      std::string(tvl_models::kFileKeyPrefix) + "\x80",
      std::string(tvl_models::kRootGroupKeyPrefix) + "\xC0\xAF",
      std::string(tvl_models::kPersonalGistStateKeyPrefix) + "\xED\xA0\x80",
  };
  const std::string outside = std::string(tvl_models::kClipboardKeyPrefix) + "\xFF";
  for (const auto& [name, empty, keeps_other_roots] : cases) {
    for (const auto& key : strays) ok(db_->put(key, "{}"));
    ok(db_->put(outside, "{}"));
    empty(*db_);
    for (const auto& key : strays) {
      const bool other_root = key.starts_with(tvl_models::kRootGroupKeyPrefix);
      EXPECT_EQ(present(key), other_root && keeps_other_roots) << name << ": " << testing::PrintToString(key);
    }
    EXPECT_TRUE(present(outside)) << name;
    EXPECT_EQ(count("snippet_id_") + count("file_id_") + count("group_id_"), 0u) << name;
    EXPECT_EQ(count("group_root_id_"), keeps_other_roots ? 2u : 1u) << name;
  }
}

TEST(BackupFile, WrittenPrivately) {
  tvl_testing::TempDir dir;
  const auto old_mask = ::umask(0);
  const auto path = dir.path() / "tavrel-backup-1.json";
  auto written = write_backup_file(path, "{}");
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replacing keeps it private and leaves no temporary file behind.
  ASSERT_TRUE(write_backup_file(path, "{\"a\":1}").has_value());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tvl_db
