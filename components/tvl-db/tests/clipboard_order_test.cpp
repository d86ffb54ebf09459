// The clipboard index's start from the store's order table: the list it is
// ready with must be the one every record gives, whatever a store holds.

#include <gtest/gtest.h>
#include <lmdb.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "raw_store.h"
#include "tvl_db/clipboard_index.h"
#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using testing_support::put_raw;
using tvl_models::ClipboardItem;
using tvl_models::TimePoint;

TimePoint order_time(int seconds) {
  return TimePoint(std::chrono::seconds(1'800'000'000 + seconds));
}

ClipboardItem item(const std::string& id, int n) {
  const auto type = n % 5 == 0   ? tvl_models::ClipboardItemType::kImage
                    : n % 7 == 0 ? tvl_models::ClipboardItemType::kFiles
                                 : tvl_models::ClipboardItemType::kText;
  auto made = ClipboardItem::make(id, type, "word" + std::to_string(n % 13) + " item " + id);
  made.favorite = n % 4 == 0;
  made.create_time = order_time(n % 17);
  if (n % 6 == 0) made.note = "noted " + id;
  return made;
}

std::string id_of(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "c%03d", n);
  return id;
}

// A history of 300 items of every group, favourites, equal times, notes,
// a record that does not read and an item given by two records.
void fill(Database& db) {
  std::vector<KeyWrite> writes;
  for (int n = 0; n < 300; ++n) writes.push_back({"clipboard:" + id_of(n), item(id_of(n), n).serialize()});
  writes.push_back({"clipboard:c150x", "{not json"});
  auto change = item("c020", 21);
  writes.push_back({"clipboard:c020~", change.serialize()});
  ASSERT_TRUE(db.apply(writes).has_value());
}

// What a page, a count and the clean-up ask the index: its list alone.
std::string list_answers(const ClipboardIndex& index) {
  std::string out;
  const auto add = [&](const std::vector<std::string>& ids) {
    for (const auto& i : ids) out += i + " ";
    out += "|";
  };
  const std::optional<std::string> groups[] = {std::nullopt, "text", "image", "files"};
  for (const auto& group : groups) {
    for (const bool favorites : {false, true}) {
      add(index.get_sorted_ids(0, 0, group, favorites));
      add(index.get_sorted_ids(5, 3, group, favorites));
      out += std::to_string(index.get_count(group, favorites)) + "|";
    }
  }
  for (const auto& listed : index.listing()) {
    out += listed.id + (listed.favorite ? "*" : "") + std::to_string(listed.create_time.time_since_epoch().count()) + " ";
  }
  return out;
}

// And what a search asks it.
std::string search_answers(const ClipboardIndex& index) {
  std::string out;
  for (const char* query : {"word3", "item c02", "noted", "word1 item", "zzz"}) {
    const auto found = index.search(query, 1000).value();
    for (const auto& id : found) out += id + " ";
    out += std::to_string(index.count_matches(query, "text", true).value()) + "|";
  }
  return out;
}

// Builds an index from `db`, the list's answers as it became ready and
// every answer once built.
// With `search_at_ready`, a search is also made from another thread as the
// index becomes ready: one a user types while the texts are still read.
struct Built {
  std::string at_ready;
  std::string list;
  std::string searches;
  std::string searched_at_ready;
};
Built build(const Database& db, const std::function<void()>& when_ready = {}, bool search_at_ready = false) {
  ClipboardIndex index;
  Built built;
  std::thread searcher;
  ClipboardIndex::BuildSteps steps;
  steps.on_ready = [&] {
    // A build that found its table wrong is ready a second time: the first
    // list is the one pages were given.
    if (!built.at_ready.empty()) return;
    built.at_ready = list_answers(index);
    if (search_at_ready) {
      searcher = std::thread([&] { built.searched_at_ready = search_answers(index); });
      // Gives the search time to come before the texts.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (when_ready) when_ready();
  };
  EXPECT_TRUE(index.rebuild(db, steps).has_value());
  if (searcher.joinable()) searcher.join();
  built.list = list_answers(index);
  built.searches = search_answers(index);
  return built;
}

// Writes to the store at `dir` as a program that knows nothing of the order
// table does, straight through LMDB.
void write_raw(const tvl_testing::TempDir& dir, const std::function<void(MDB_txn*, MDB_dbi)>& change) {
  testing_support::change_raw(dir.path(), change);
}

void raw_del(MDB_txn* txn, MDB_dbi dbi, const std::string& key) {
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  ASSERT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
}

std::string raw_get(MDB_txn* txn, MDB_dbi dbi, const std::string& key) {
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  MDB_val v{};
  EXPECT_EQ(mdb_get(txn, dbi, &k, &v), 0) << key;
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

std::unique_ptr<Database> open(const tvl_testing::TempDir& dir) {
  auto db = Database::open(dir.path().string());
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// What an older build does to a store this one wrote: each leaves the
// order table behind the records, and the index must not be ready with it.
TEST(ClipboardOrderTable, AStoreAnOlderBuildWroteIsReadWhole) {
  const std::vector<std::pair<const char*, std::function<void(MDB_txn*, MDB_dbi)>>> changes = {
      {"an item copied again comes first",
       [](MDB_txn* txn, MDB_dbi dbi) {
         auto again = item(id_of(40), 40);
         again.create_time = order_time(500);
         put_raw(txn, dbi, "clipboard:" + id_of(40), again.serialize());
       }},
      {"a favourite taken back",
       [](MDB_txn* txn, MDB_dbi dbi) {
         auto plain = item(id_of(8), 8);
         plain.favorite = false;
         put_raw(txn, dbi, "clipboard:" + id_of(8), plain.serialize());
       }},
      {"an item added",
       [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "clipboard:c999", item("c999", 999).serialize()); }},
      {"an item removed", [](MDB_txn* txn, MDB_dbi dbi) { raw_del(txn, dbi, "clipboard:" + id_of(3)); }},
      {"a record made unreadable",
       [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "clipboard:" + id_of(9), "{\"id\":"); }},
      {"only a setting written", [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "other", "x"); }},
  };
  for (const auto& [name, change] : changes) {
    tvl_testing::TempDir dir;
    {
      auto db = open(dir);
      fill(*db);
      // The table is the records' here: the older build's change follows.
      const Built first = build(*db);
      EXPECT_EQ(first.at_ready, first.list) << name;
    }
    write_raw(dir, change);
    auto db = open(dir);
    // This build writes before the index is built, as a start does.
    ASSERT_TRUE(db->put("other", "y").has_value()) << name;
    const Built after = build(*db);
    EXPECT_EQ(after.at_ready, after.list) << name;
    // Once read whole, the table is written afresh: the next start is
    // ready with the records' list again, even after more writes.
    ASSERT_TRUE(db->put("clipboard:c998", item("c998", 998).serialize()).has_value()) << name;
    const Built next = build(*db);
    EXPECT_EQ(next.at_ready, next.list) << name;
    EXPECT_NE(next.list, after.list) << name;
  }
}

// A store from before the table, written only by a build without it.
TEST(ClipboardOrderTable, AStoreWithoutATableIsReadWholeAndGetsOne) {
  tvl_testing::TempDir dir;
  {
    auto db = open(dir);
    fill(*db);
  }
  // What this build wrote of a table goes, as if it had never run.
  write_raw(dir, [](MDB_txn* txn, MDB_dbi dbi) {
    MDB_cursor* cursor = nullptr;
    ASSERT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
    MDB_val k{};
    MDB_val v{};
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size);
      if (key.starts_with("clipboard_order")) {
        ASSERT_EQ(mdb_cursor_del(cursor, 0), 0);
      }
    }
    mdb_cursor_close(cursor);
  });
  auto db = open(dir);
  const Built whole = build(*db);
  EXPECT_EQ(whole.at_ready, whole.list);
  EXPECT_NE(whole.list.find("c299"), std::string::npos);
  const Built from_table = build(*db, {}, true);
  EXPECT_EQ(from_table.at_ready, whole.list);
  EXPECT_EQ(from_table.searches, whole.searches);
  EXPECT_EQ(from_table.searched_at_ready, whole.searches);
}

// A table whose stamp says current but whose entries were damaged: the
// index ends with the records' answers and the table is mended.
TEST(ClipboardOrderTable, ADamagedTableEndsWithTheRecordsAnswers) {
  const std::vector<std::pair<const char*, std::function<void(MDB_txn*, MDB_dbi)>>> damage = {
      {"an entry that does not read",
       [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "clipboard_order:" + id_of(5), "\x07garbage"); }},
      {"an entry that reads but lies",
       [](MDB_txn* txn, MDB_dbi dbi) {
         std::string entry = raw_get(txn, dbi, "clipboard_order:" + id_of(12));
         entry[2] = entry[2] == 0 ? 1 : 0;
         put_raw(txn, dbi, "clipboard_order:" + id_of(12), entry);
       }},
      {"an entry missing", [](MDB_txn* txn, MDB_dbi dbi) { raw_del(txn, dbi, "clipboard_order:" + id_of(30)); }},
      {"an entry of no record", [](MDB_txn* txn, MDB_dbi dbi) {
         put_raw(txn, dbi, "clipboard_order:zz", raw_get(txn, dbi, "clipboard_order:" + id_of(31)));
       }}};
  for (const auto& [name, change] : damage) {
    tvl_testing::TempDir dir;
    Built truth;
    {
      auto db = open(dir);
      fill(*db);
      truth = build(*db);
    }
    write_raw(dir, [&, &change = change](MDB_txn* txn, MDB_dbi dbi) {
      change(txn, dbi);
      // The stamp of this very transaction, as if the table were kept.
      const std::uint64_t id = mdb_txn_id(txn);
      put_raw(txn, dbi, "clipboard_order_stamp", std::string(reinterpret_cast<const char*>(&id), sizeof id));
    });
    auto db = open(dir);
    const Built damaged = build(*db);
    EXPECT_EQ(damaged.list, truth.list) << name;
    EXPECT_EQ(damaged.searches, truth.searches) << name;
    const Built mended = build(*db);
    EXPECT_EQ(mended.at_ready, truth.list) << name;
  }
}

// Every way the program writes the history keeps the table the records':
// the next start is ready with the list reading every record gives.
TEST(ClipboardOrderTable, EveryWriteOfTheHistoryKeepsTheTable) {
  std::string smaller;
  {
    tvl_testing::TempDir other;
    auto db = open(other);
    for (int n = 0; n < 40; n += 3) ASSERT_TRUE(db->insert_clipboard_item(item(id_of(n), n + 1)).has_value());
    smaller = db->backup().value();
  }
  // A clipboard entry that does not read sends a restore to the whole
  // document's reading, which skips it.
  auto tree = nlohmann::json::parse(smaller);
  tree["clipboardItems"].push_back({{"id", "c999"}});
  const std::string read_as_tree = tree.dump();
  const std::vector<std::pair<const char*, std::function<void(Database&)>>> writes = {
      {"an item inserted", [](Database& db) { ASSERT_TRUE(db.insert_clipboard_item(item("c500", 500)).has_value()); }},
      {"an item made a favourite and the newest",
       [](Database& db) {
         ASSERT_TRUE(db.update_clipboard_item(id_of(7), true, std::nullopt, true, std::nullopt, std::nullopt).has_value());
       }},
      {"an item deleted", [](Database& db) { ASSERT_TRUE(db.delete_clipboard_item(id_of(4)).has_value()); }},
      {"the history cleaned up", [](Database& db) { ASSERT_TRUE(db.cleanup_clipboard_history(50, 0).has_value()); }},
      {"the history cleared", [](Database& db) { ASSERT_TRUE(db.clear_clipboard_history().has_value()); }},
      {"a restore replacing the history", [&](Database& db) { ASSERT_TRUE(db.restore(smaller).has_value()); }},
      {"a restore read as a tree", [&](Database& db) { ASSERT_TRUE(db.restore(read_as_tree).has_value()); }},
      {"a back-up merged in",
       [&](Database& db) {
         ASSERT_TRUE(db.create_root_group().has_value());
         ASSERT_TRUE(db.import_backup(smaller, false).has_value());
       }},
      {"hashes migrated", [](Database& db) { ASSERT_TRUE(db.migrate_clipboard_hashes().has_value()); }},
      // Its record keeps a time of a year it cannot read back, so it has no
      // entry, and the index lists it nowhere.
      {"an item inserted at a time its record cannot keep",
       [](Database& db) {
         auto early = item("c501", 501);
         early.create_time = TimePoint::min() + std::chrono::hours(24 * 30);
         ASSERT_TRUE(db.insert_clipboard_item(early).has_value());
         auto late = item("c502", 502);
         late.create_time = TimePoint::max() - std::chrono::hours(24 * 30);
         ASSERT_TRUE(db.insert_clipboard_item(late).has_value());
         ASSERT_TRUE(db.insert_clipboard_item(item("c503", 503)).has_value());
       }},
  };
  for (const auto& [name, write] : writes) {
    tvl_testing::TempDir dir;
    std::string before;
    {
      auto db = open(dir);
      fill(*db);
      before = build(*db).list;
      write(*db);
    }
    auto db = open(dir);
    const Built after = build(*db);
    EXPECT_EQ(after.at_ready, after.list) << name;
    if (std::string_view(name) != "hashes migrated") {
      EXPECT_NE(after.list, before) << name;
    }
  }
}

// A record written while a build reads the store is in the next build's
// list, whether the build read the table or every record.
TEST(ClipboardOrderTable, AWriteDuringTheBuildIsInTheNextBuildsList) {
  for (const bool with_table : {true, false}) {
    tvl_testing::TempDir dir;
    {
      auto db = open(dir);
      fill(*db);
      if (with_table) build(*db);
    }
    if (!with_table) write_raw(dir, [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "other", "x"); });
    auto db = open(dir);
    int written = 0;
    const Built during = build(*db, [&] {
      auto late = item("c777", 1);
      late.create_time = order_time(900);
      EXPECT_TRUE(db->put("clipboard:c777", late.serialize()).has_value());
      EXPECT_TRUE(db->remove_key("clipboard:" + id_of(2)).has_value());
      ++written;
    });
    EXPECT_EQ(written, 1);
    EXPECT_EQ(during.list.find("c777"), std::string::npos) << with_table;
    const Built next = build(*db);
    EXPECT_EQ(next.at_ready, next.list) << with_table;
    EXPECT_EQ(next.list.rfind("c777", 0), 0u) << with_table;
    EXPECT_EQ(next.list.find(id_of(2) + " "), std::string::npos) << with_table;
  }
}

}  // namespace
}  // namespace tvl_db
