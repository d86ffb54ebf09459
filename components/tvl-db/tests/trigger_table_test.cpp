// A start on the trigger table the last run kept: whatever the store holds,
// matching never goes by a list the records do not give, and the list the
// start ends with is the records'.

#include <gtest/gtest.h>
#include <lmdb.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "database_state.h"
#include "library_fixture.h"
#include "raw_store.h"
#include "trigger_table.h"
#include "tvl_testing/resident_pages.h"
#include "tvl_testing/cores.h"
#include "tvl_testing/killed_child.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_models/clipboard_item.h"

namespace tvl_db {
namespace {

using testing_support::change_raw;
using testing_support::ok;
using testing_support::put_raw;

// Each entry as matching reads it: the file's place, the abbreviation, the
// trigger keys it waits for and where it expands.
std::string matched(const TriggerList& list) {
  std::string out;
  if (!list) return "none";
  for (const auto& e : *list) {
    out += std::string(e.file_key()) + "=" + std::string(e.abbr_prefix()) + "@" + e.group_key() +
           (e.effective_enable_trigger_key() ? "+" : "-");
    for (const auto& key : e.effective_trigger_keys()) out += key + ",";
    out += "in " + e.expand_in().type;
    for (const auto& where : e.expand_in().value) out += ":" + where;
    out += " ";
  }
  return out;
}

struct Start {
  std::string from_table = "none";  // what matching read while the list was built
  TriggerList from_table_list;
  TriggerList built_list;
  std::string built;
};

// A start as the program makes it: the list built held, while a key
// typed meanwhile asks for the list to match against from another thread.
Start start(Database& db) {
  Start out;
  std::thread asker;
  std::future<TriggerList> asked;
  auto heard = db.on_triggers_rebuilt([&](std::span<const TriggerEntry>) {
    if (asker.joinable()) return;
    std::packaged_task<TriggerList()> task([&db] { return db.get_match_triggers(); });
    asked = task.get_future();
    asker = std::thread(std::move(task));
    // Without a table the asker waits for the build to end.
    if (asked.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready) {
      out.from_table_list = asked.get();
      out.from_table = matched(out.from_table_list);
    }
  });
  db.hold_triggers();
  out.built_list = ok(db.build_held_triggers());
  out.built = matched(out.built_list);
  if (asker.joinable()) asker.join();
  return out;
}


// Every pair under `prefix`.
std::vector<std::pair<std::string, std::string>> pairs_raw(MDB_txn* txn, MDB_dbi dbi, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  MDB_cursor* cursor = nullptr;
  EXPECT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
  MDB_val k{prefix.size(), const_cast<char*>(prefix.data())};
  MDB_val v{};
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    std::string key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (!key.starts_with(prefix)) break;
    out.emplace_back(std::move(key), std::string(static_cast<const char*>(v.mv_data), v.mv_size));
  }
  mdb_cursor_close(cursor);
  return out;
}

std::string get_raw(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  MDB_val v{};
  EXPECT_EQ(mdb_get(txn, dbi, &k, &v), 0) << key;
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

// The settings record as an older build rewrites it, with `change` made.
void change_settings_raw(MDB_txn* txn, MDB_dbi dbi, const std::function<void(Config&)>& change) {
  auto config = Config::from_json(get_raw(txn, dbi, "config_id_shared"));
  ASSERT_TRUE(config.has_value());
  change(*config);
  put_raw(txn, dbi, "config_id_shared", config->serialize());
}

void stamp_current(MDB_txn* txn, MDB_dbi dbi) {
  const std::uint64_t id = mdb_txn_id(txn);
  put_raw(txn, dbi, "trigger_table_stamp", std::string(reinterpret_cast<const char*>(&id), sizeof id));
}

class TriggerTableTest : public testing_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    work_ = add_group("work", root_);
    mail_ = add_snippet(work_, "mail", {"addr", "sig"});
    add_snippet(root_, "greeting", {"hi"});
    ok(db_->reset_triggers());
  }
  // Closes the handle, as the program does at its end, and opens the store again.
  void restart() {
    db_.reset();
    OpenOptions options;
    options.credentials.use_keyring = false;
    db_ = ok(Database::open(dir_.path().string(), options));
  }
  // The start after a change to the library whose list was `before`: a new
  // list, matched by the table while it was built only where `by_table`
  // says, and a table written again that the next start matches by.
  void expect_next_start(const Start& before, bool by_table, std::string_view name) {
    restart();
    const Start next = start(*db_);
    EXPECT_NE(next.built, before.built) << name;
    EXPECT_EQ(next.from_table, by_table ? next.built : "none") << name;
    restart();
    EXPECT_EQ(start(*db_).from_table, next.built) << name;
  }
  std::string work_;
  Snippet mail_;
};

TEST_F(TriggerTableTest, AStoreWithoutATableIsBuiltWholeAndGetsOne) {
  // What this build kept of a table goes, as if it had never run.
  db_.reset();
  change_raw(dir_.path(), [](MDB_txn* txn, MDB_dbi dbi) {
    for (const auto& [key, value] : pairs_raw(txn, dbi, "trigger_table")) {
      MDB_val k{key.size(), const_cast<char*>(key.data())};
      ASSERT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
    }
  });
  restart();
  const Start whole = start(*db_);
  EXPECT_EQ(whole.from_table, "none");
  EXPECT_NE(whole.built.find("=addr@"), std::string::npos);
  restart();
  const Start next = start(*db_);
  EXPECT_EQ(next.from_table, whole.built);
  EXPECT_EQ(next.built, whole.built);
  // The table is the store's own: no scan shows it.
  EXPECT_TRUE(ok(db_->get_with_prefix("trigger", 100)).empty());
}

// Reading the table at a start leaves none of its pages of the store's
// file in memory: the list is out of it, and nothing reads the table again
// until it is written, while the first build's reads of the library go on.
TEST_F(TriggerTableTest, ReadingTheTableGivesBackItsPages) {
  const std::string words(180, 'w');
  for (int s = 0; s < 30; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 100; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f) + words);
    add_snippet(work_, "s" + std::to_string(s), abbrs);
  }
  ok(db_->reset_triggers());
  ok(db_->keep_trigger_table());
  db_.reset();
  std::size_t table_bytes = 0;
  change_raw(dir_.path(), [&](MDB_txn* txn, MDB_dbi dbi) {
    for (const auto& [key, value] : pairs_raw(txn, dbi, "trigger_table")) table_bytes += key.size() + value.size();
  });
  ASSERT_GE(table_bytes, std::size_t{1} << 20);
  restart();
  ok(db_->release_read_memory());
  const auto loaded = ok(trigger_table::load(*db_));
  ASSERT_TRUE(loaded.current);
  ASSERT_TRUE(loaded.list);
  EXPECT_EQ(loaded.list->size(), 3003u);
  // What stays is the tree's inner pages and the settings.
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(dir_.path() / "data.mdb"), table_bytes / 1024 / 4);
}

// A start's list borrows its entries' texts where the table lies, holding a
// read of the store, and answers as the list built whole does; the copy it
// is then made into holds its texts itself, answers the same, and with both
// gone the read ends. A table of many runs, files of one snippet among
// them (each names its key once), aliases and hot keys.
TEST_F(TriggerTableTest, AStartsListReadWhereTheTableLiesAnswersAsTheListBuilt) {
  for (int s = 0; s < 12; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 200; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f));
    add_snippet(work_, "s" + std::to_string(s), abbrs);
  }
  File addr = file(mail_.files[0]).value();
  addr.hotkey = "ctrl+alt+a";
  addr.voice_alias = {"address", std::string(70'000, 'v')};  // past 16-bit ends
  ok(db_->update_file(addr.key, addr));
  const TriggerList built = ok(db_->reset_triggers());
  ASSERT_GT(built->size(), 2400u);
  restart();
  const Store& store = *detail_state(*db_).store;
  std::size_t table_bytes = 0;
  const auto basis = trigger_table::current_basis(*db_);
  for (std::size_t i = 0; i < trigger_table::value_count(*built); ++i) {
    table_bytes += trigger_table::encode_value(basis, *built, i).size();
  }
  ok(db_->release_read_memory());

  auto loaded = ok(trigger_table::load(*db_, {}, true));
  ASSERT_TRUE(loaded.current);
  ASSERT_TRUE(loaded.list);
  ASSERT_TRUE(loaded.own);
  EXPECT_EQ(store.held_reads(), 1u);
  EXPECT_TRUE(std::ranges::all_of(*loaded.list, &TriggerEntry::borrowed));
  EXPECT_EQ(*loaded.list, *built);
  EXPECT_EQ(matched(loaded.list), matched(built));
  EXPECT_TRUE(trigger_table::same_for_matching(*loaded.list, *built));

  const TriggerList owned = loaded.own();
  ASSERT_TRUE(owned);
  const std::size_t resident_copied = tvl_testing::resident_kib_of_mapped(dir_.path() / "data.mdb");
  EXPECT_TRUE(std::ranges::none_of(*owned, &TriggerEntry::borrowed));
  EXPECT_EQ(*owned, *built);
  EXPECT_EQ(matched(owned), matched(built));
  // Read again once the copy gave the table's pages back, as a key may:
  // they are given back again as the read ends.
  EXPECT_EQ(*loaded.list, *built);
  TriggerEntry kept = loaded.list->front();  // a copy holds the read as well
  loaded = {};
  EXPECT_EQ(store.held_reads(), 1u);
  EXPECT_EQ(kept, built->front());
  kept = owned->front();
  EXPECT_EQ(store.held_reads(), 0u);
  EXPECT_EQ(*owned, *built) << "read after the borrowed list went";
  EXPECT_LE(tvl_testing::resident_kib_of_mapped(dir_.path() / "data.mdb"), resident_copied + table_bytes / 1024 / 4)
      << "of a table of " << table_bytes / 1024 << " KiB";

  // A start's copy is made and the read ended before its build ends, on
  // one core too, where the copy's thread runs only when the build lets it.
  restart();
  const std::vector<int> mine = tvl_testing::cores_to_run_on();
  ASSERT_FALSE(mine.empty());
  std::jthread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(mine.back(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const Start next = start(*db_);
    EXPECT_EQ(next.built, matched(built));
    EXPECT_EQ(next.from_table, matched(built));
    EXPECT_EQ(detail_state(*db_).store->held_reads(), 0u);
  }).join();
}

// A caller that keeps the list to match by from the moment a start matches
// by the table (the keys' lookup, built ahead) is handed the copy that holds
// its texts itself, never the list borrowed where the table lies: kept
// through the build, that one held the store's read until the build ended,
// and served no key, matching going by the copy. Without a table to read,
// the caller gets the list built, as the keys do. What it kept reads whole
// after the build has let go of the table's list.
TEST_F(TriggerTableTest, AListKeptWhileAStartBuildsIsTheCopyAndHoldsNoReadOfTheStore) {
  for (int s = 0; s < 12; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 200; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f));
    add_snippet(work_, "s" + std::to_string(s), abbrs);
  }
  const TriggerList built = ok(db_->reset_triggers());
  for (const bool with_table : {false, true}) {
    SCOPED_TRACE(with_table ? "with the table the last run kept" : "without a table");
    if (with_table) restart();
    const Store& store = *detail_state(*db_).store;
    std::optional<std::size_t> reads_at_install;
    auto heard = db_->on_triggers_rebuilt([&](std::span<const TriggerEntry>) { reads_at_install = store.held_reads(); });
    db_->hold_triggers();
    TriggerList kept;
    std::jthread keeper([&] { kept = db_->get_match_triggers_to_keep(); });
    const TriggerList list = ok(db_->build_held_triggers());
    keeper.join();
    ASSERT_TRUE(kept);
    EXPECT_EQ(matched(kept), matched(built));
    EXPECT_TRUE(std::ranges::none_of(*kept, &TriggerEntry::borrowed));
    EXPECT_EQ(reads_at_install, std::optional<std::size_t>(0)) << "the store's reads held as the list was installed";
    if (!with_table) {
      EXPECT_EQ(kept, list);
    }
    detail_state(*db_).trigger_hold.letting_go = {};
    EXPECT_EQ(*kept, *built);
  }
}

// A handle closed while an entry of a start's borrowed list is still held
// (its holder outlived the handle) waits a moment for it, then closes
// anyway: the entry still reads its texts, the store's environment closes
// once it goes, and the store opens again.
TEST_F(TriggerTableTest, AnEntryOfABorrowedListOutlivingItsHandleStillReads) {
  const TriggerList built = ok(db_->reset_triggers());
  restart();
  auto loaded = ok(trigger_table::load(*db_, {}, true));
  ASSERT_TRUE(loaded.list && loaded.list->front().borrowed());
  std::optional<TriggerEntry> held = loaded.list->back();
  loaded = {};
  db_.reset();
  EXPECT_EQ(*held, built->back());
  EXPECT_EQ(held->file_key(), built->back().file_key());
  held.reset();
  restart();
  EXPECT_EQ(matched(ok(db_->reset_triggers())), matched(built));
}

// Writes while a start's list still holds its read of the store: a table
// written in full again and again (the trigger options changed each time)
// would take new pages for all of itself each time, none of those it
// leaves free while the read lasts; the write waits for the read to end
// instead, and the file grows by a table or two, not by one a write.
TEST_F(TriggerTableTest, TablesWrittenRightAfterAStartLeaveTheFileNoLargerThanOneOrTwoTables) {
  for (int s = 0; s < 30; ++s) {
    std::vector<std::string> abbrs;
    for (int f = 0; f < 100; ++f) abbrs.push_back("s" + std::to_string(s) + "f" + std::to_string(f) + std::string(180, 'w'));
    add_snippet(work_, "s" + std::to_string(s), abbrs);
  }
  const TriggerList built = ok(db_->reset_triggers());
  restart();
  const auto basis = trigger_table::current_basis(*db_);
  std::size_t table_bytes = 0;
  for (std::size_t i = 0; i < trigger_table::value_count(*built); ++i) {
    table_bytes += trigger_table::encode_value(basis, *built, i).size();
  }
  ASSERT_GT(table_bytes, std::size_t{1} << 20);
  const auto data = dir_.path() / "data.mdb";
  const auto size_before = std::filesystem::file_size(data);

  auto loaded = ok(trigger_table::load(*db_, {}, true));
  ASSERT_TRUE(loaded.list && loaded.list->front().borrowed());
  // A key matched by the borrowed list a while longer: until the writes
  // are done, or for a second and a half.
  std::promise<void> written;
  std::jthread key([list = std::move(loaded.list), done = written.get_future()]() mutable {
    (void)done.wait_for(std::chrono::milliseconds(1500));
    list.reset();
  });
  loaded = {};
  ok(db_->reset_triggers());
  for (int round = 0; round < 5; ++round) {
    ok(db_->update_config([&](Config& c) { c.trigger_keys = {"Tab", std::string(round + 1, 'k')}; }));
    ok(db_->reset_triggers());
    ASSERT_TRUE(ok(db_->keep_trigger_table())) << round;
  }
  written.set_value();
  const auto grown = std::filesystem::file_size(data) - size_before;
  EXPECT_LE(grown, table_bytes * 5 / 2) << "table " << table_bytes << " bytes";
}

// A table an earlier build wrote (version 4 named each entry's options on
// its own, version 3 held each entry's texts as lengths and bytes, version
// 2 its whole file record; the images' second layout stated no image's
// size), or one whose
// entries' images are of another layout: it is not read as this one's, the
// start builds the list whole and the table is written again in this
// build's form.
TEST_F(TriggerTableTest, ATableOfAnEarlierVersionIsBuiltWholeAndWrittenAgain) {
  restart();
  const Start truth = start(*db_);
  const struct {
    const char* name;
    std::size_t at;  // the byte of each value changed: of the header (0) too, or of the runs only
    char to;
  } earlier[] = {{"version 4", 0, 4},
                 {"version 3", 0, 3},
                 {"version 2", 0, 2},
                 {"the images' first layout", 1, 1},
                 {"the images' second layout", 1, 2},
                 {"another layout of the images", 1, 9}};
  for (const auto& c : earlier) {
    db_.reset();
    change_raw(dir_.path(), [&](MDB_txn* txn, MDB_dbi dbi) {
      for (auto [key, value] : pairs_raw(txn, dbi, "trigger_table:")) {
        if (c.at == 1 && key.ends_with(":00000000")) continue;
        ASSERT_EQ(value[0], 5) << key;
        value[c.at] = c.to;
        put_raw(txn, dbi, key, value);
      }
      stamp_current(txn, dbi);
    });
    restart();
    const Start read = start(*db_);
    EXPECT_EQ(read.from_table, "none") << c.name;
    EXPECT_EQ(read.built, truth.built) << c.name;
    restart();
    EXPECT_EQ(start(*db_).from_table, truth.built) << c.name;
  }
}

// The entries read from the table share their group's options as the
// rebuild's do, a group whose entries go on past one stored run included;
// a file with a scope of its own keeps one of its own.
TEST_F(TriggerTableTest, TheEntriesOfAGroupShareItsOptionsAsRead) {
  std::vector<std::string> many;
  for (int i = 0; i < 1100; ++i) many.push_back("m" + std::to_string(i));
  const Snippet large = add_snippet(work_, "large", many);
  File scoped = file(large.files[5]).value();
  scoped.expand_in = tvl_models::ExpandIn{.type = "@", .value = {"editor"}};
  ok(db_->update_file(scoped.key, scoped));
  ok(db_->reset_triggers());
  restart();
  (void)start(*db_);
  restart();
  const Start read = start(*db_);
  ASSERT_TRUE(read.from_table_list);
  const auto& entries = *read.from_table_list;
  ASSERT_GT(entries.size(), 1100u);
  EXPECT_EQ(matched(read.from_table_list), read.built);
  const tvl_models::TriggerContext* work = nullptr;
  std::size_t of_work = 0;
  for (const auto& e : entries) {
    ASSERT_TRUE(e.context) << e.file_key();
    if (e.group_key() != work_) continue;
    if (e.file_key() == scoped.key) {
      EXPECT_EQ(e.expand_in().value, std::vector<std::string>{"editor"});
      continue;
    }
    if (!work) work = e.context.get();
    EXPECT_EQ(e.context.get(), work) << e.file_key();
    ++of_work;
  }
  EXPECT_EQ(of_work, 1100u + 2u - 1u);
  for (const auto& e : entries) {
    if (e.group_key() != work_) {
      EXPECT_NE(e.context.get(), work) << e.file_key();
    }
  }
}

// What an older build does to a store this one wrote: each change leaves
// the table behind the records, and matching must not go by it.
TEST_F(TriggerTableTest, AStoreAnOlderBuildWroteIsReadWhole) {
  const std::string file_key = mail_.files[0];
  const std::string stored = ok(db_->get(file_key)).value();
  const std::vector<std::pair<const char*, std::function<void(MDB_txn*, MDB_dbi)>>> changes = {
      {"an abbreviation changed",
       [&](MDB_txn* txn, MDB_dbi dbi) {
         auto f = File::from_json(stored).value();
         f.abbr = "adr";
         put_raw(txn, dbi, file_key, f.serialize());
       }},
      {"a file deleted",
       [&](MDB_txn* txn, MDB_dbi dbi) {
         auto f = File::from_json(stored).value();
         f.valid = 0;
         put_raw(txn, dbi, file_key, f.serialize());
       }},
      {"only another key written", [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "other", "x"); }},
  };
  for (const auto& [name, change] : changes) {
    restart();
    const Start before = start(*db_);
    restart();
    ASSERT_EQ(start(*db_).from_table, before.built) << name;  // the table is the records' here
    db_.reset();
    change_raw(dir_.path(), change);
    restart();
    const Start after = start(*db_);
    EXPECT_EQ(after.from_table, "none") << name;
    // Put the record back for the next case, through this build.
    ok(db_->put(file_key, stored));
    ok(db_->reset_triggers());
  }
}

// A table whose stamp says current but whose values were damaged, or are
// those of an earlier library: the start ends with the records' list, the
// table is written again, and an entry that lies expands nothing.
// The table gives back each entry whole: texts empty and long, optional
// ones absent, present and present but empty, a file with only a spoken
// alias.
TEST_F(TriggerTableTest, EveryTextOfAnEntryIsReadBackFromTheTable) {
  const std::string long_text(5'000, 'q');
  File addr = ok(db_->get_file(mail_.files[0])).value();
  addr.hotkey = "ctrl+alt+a";
  addr.abbr_match = "";
  addr.voice_alias = {"", long_text, "address"};
  ok(db_->update_file(addr.key, addr));
  File sig = ok(db_->get_file(mail_.files[1])).value();
  sig.abbr = "";
  sig.abbr_match = "strict";
  sig.voice_alias = {"sign off"};
  sig.env = long_text;
  ok(db_->update_file(sig.key, sig));
  ok(db_->update_snippet_description(mail_.key, long_text));
  const TriggerList built = ok(db_->reset_triggers());
  ASSERT_EQ(built->size(), 3u);

  restart();
  const Start next = start(*db_);
  ASSERT_TRUE(next.from_table_list) << "the table was not read";
  EXPECT_EQ(*next.from_table_list, *built);
  EXPECT_EQ(*db_->get_triggers(), *built);
  const auto read_sig = std::ranges::find(*next.from_table_list, sig.key, &TriggerEntry::file_key);
  ASSERT_NE(read_sig, next.from_table_list->end());
  EXPECT_EQ(read_sig->abbr_match(), "strict");
  EXPECT_EQ(read_sig->hotkey(), std::nullopt);
  EXPECT_EQ(read_sig->snippet_title(), long_text);
}

TEST_F(TriggerTableTest, ADamagedOrLyingTableEndsWithTheRecordsList) {
  restart();
  (void)start(*db_);
  db_.reset();
  std::vector<std::pair<std::string, std::string>> earlier;
  change_raw(dir_.path(), [&](MDB_txn* txn, MDB_dbi dbi) { earlier = pairs_raw(txn, dbi, "trigger_table:"); });
  restart();
  File changed = file(mail_.files[0]).value();
  changed.abbr = "adr";
  ok(db_->update_file(changed.key, changed));
  ok(db_->reset_triggers());
  const std::vector<std::pair<const char*, std::function<void(MDB_txn*, MDB_dbi)>>> damage = {
      {"a value that does not read", [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "trigger_table:00000000", std::string("\x01\x05" "ab")); }},
      {"a value of another kind", [](MDB_txn* txn, MDB_dbi dbi) { put_raw(txn, dbi, "trigger_table:00000000", "\x09"); }},
      {"the table of the library before the edit",
       [&](MDB_txn* txn, MDB_dbi dbi) {
         for (const auto& [key, value] : earlier) put_raw(txn, dbi, key, value);
       }},
  };
  for (const auto& [name, change] : damage) {
    restart();
    const Start truth = start(*db_);
    ASSERT_NE(truth.built.find("=adr@"), std::string::npos) << name;
    db_.reset();
    change_raw(dir_.path(), [&, &change = change](MDB_txn* txn, MDB_dbi dbi) {
      change(txn, dbi);
      stamp_current(txn, dbi);
    });
    restart();
    const Start damaged = start(*db_);
    if (damaged.from_table_list) {
      // Matching went by the old abbreviation until the list was built, but
      // what it expands is read from the store, which refuses it.
      ASSERT_NE(damaged.from_table.find("=addr@"), std::string::npos) << name;
      for (const auto& entry : *damaged.from_table_list) {
        if (entry.abbr_prefix() == "addr") {
          EXPECT_EQ(ok(db_->current_content(entry)), std::nullopt) << name;
        }
      }
    }
    EXPECT_EQ(damaged.built, truth.built) << name;
    restart();
    EXPECT_EQ(start(*db_).from_table, truth.built) << name;
  }
}

// The table's values read back as the list they were made of: every text
// (empty, long, optional ones absent, present and present but empty, many
// aliases, an entry with none at all), a group's entries sharing its options
// across runs, a file with a scope of its own keeping its own. Each value
// cut short anywhere, or damaged where its entries' images say where their
// texts lie, reads as no list (the sanitised build finds any read past a
// value).
TEST(TriggerTableValues, ReadBackAsMadeAndNeverFromAValueCutShortOrDamaged) {
  using tvl_models::TriggerContext;
  using tvl_models::TriggerEntryFields;
  const auto group = std::make_shared<const TriggerContext>(TriggerContext{
      .group_key = "group_id_1", .prefix = ";", .expand_when = "", .effective_trigger_keys = {"space", "tab"}});
  auto scoped_options = *group;
  scoped_options.expand_in = {"@", {"editor", ""}};
  const auto scoped = std::make_shared<const TriggerContext>(scoped_options);
  const auto other = std::make_shared<const TriggerContext>(
      TriggerContext{.group_key = "group_id_2", .effective_enable_trigger_key = true});
  const std::string long_text(3'000, 'q');
  std::vector<TriggerEntry> list;
  list.emplace_back();
  list.back().context = group;
  for (int i = 0; i < 2'100; ++i) {
    TriggerEntryFields texts{.key = "file_id_" + std::to_string(i), .super_key = "snippet_id_" + std::to_string(i / 2),
                             .filename = i % 7 == 0 ? "" : "f.txt", .env = "plain", .abbr = "a" + std::to_string(i),
                             .abbr_prefix = ";a" + std::to_string(i)};
    if (i % 3 == 0) texts.abbr_match = i % 2 == 0 ? "" : "strict";
    if (i % 5 == 0) texts.hotkey = i % 2 == 0 ? "" : "ctrl+" + std::to_string(i);
    for (int a = 0; a < i % 4; ++a) texts.voice_alias.push_back(a == 1 ? "" : "alias " + std::to_string(a));
    if (i == 1'500) texts.snippet_title = long_text;
    list.emplace_back(texts, i == 40 ? scoped : i < 1'800 ? group : other);
  }
  const trigger_table::Basis basis{.user_id = "user_1", .trigger_keys = {"space"}};
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < trigger_table::value_count(list); ++i) stored.push_back(trigger_table::encode_value(basis, list, i));
  ASSERT_EQ(stored.size(), 4u);  // the header and three runs, the group going on across two of them
  // Read into entries of their own, or borrowed where the values lie, their
  // options read only as each is first asked for: the same either way.
  const std::shared_ptr<const void> keeper = std::make_shared<const int>(0);
  const auto decode_as = [&](const std::vector<std::string>& values, bool borrowed) -> TriggerList {
    const std::vector<std::string_view> views(values.begin(), values.end());
    if (borrowed) return trigger_table::decode_borrowed(basis, views, keeper);
    auto owned = trigger_table::decode(basis, views);
    return owned ? std::make_shared<const std::vector<TriggerEntry>>(std::move(*owned)) : nullptr;
  };
  const auto decode = [&](const std::vector<std::string>& values) {
    auto owned = decode_as(values, false);
    EXPECT_EQ(decode_as(values, true) != nullptr, owned != nullptr) << "borrowed otherwise";
    return owned;
  };

  for (const bool borrowed : {false, true}) {
    SCOPED_TRACE(borrowed ? "borrowed" : "owned");
    auto read = decode_as(stored, borrowed);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), list.size());
    EXPECT_EQ(keeper.use_count() > 1, borrowed);
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ((*read)[i].borrowed(), borrowed);
      ASSERT_EQ((*read)[i], list[i]) << i;
      EXPECT_EQ((*read)[i].fields(), list[i].fields()) << i;
      EXPECT_EQ((*read)[i].prefix(), list[i].prefix()) << i;
      EXPECT_EQ((*read)[i].expand_when(), list[i].expand_when()) << i;
      // Shared as the list shares them: one context read for each made.
      for (const std::size_t j : {std::size_t{0}, std::size_t{39}, std::size_t{41}, std::size_t{1'801}}) {
        EXPECT_EQ((*read)[i].context == (*read)[j].context, list[i].context == list[j].context) << i << " and " << j;
        EXPECT_EQ(&(*read)[i].options() == &(*read)[j].options(), list[i].context == list[j].context)
            << i << " and " << j;
      }
    }
    // Copies kept once the list went read as it did: the first and last of
    // each run, the group going on from the first run into the second, the
    // file with a scope of its own, a snippet's second file (which reads
    // its key from the first's image).
    const std::size_t kept_at[] = {0, 1, 3, 39, 40, 41, 1'023, 1'024, 1'025, 1'801, 2'047, 2'048, list.size() - 1};
    std::vector<TriggerEntry> kept;
    for (const std::size_t i : kept_at) kept.push_back((*read)[i]);
    read.reset();
    EXPECT_EQ(keeper.use_count() > 1, borrowed) << "kept by the copies";
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::size_t i = kept_at[k];
      ASSERT_EQ(kept[k].borrowed(), borrowed);
      EXPECT_EQ(kept[k], list[i]) << i;
      EXPECT_EQ(kept[k].fields(), list[i].fields()) << i;
      EXPECT_EQ(kept[k].expand_in(), list[i].expand_in()) << i;
      for (std::size_t l = 0; l < kept.size(); ++l) {
        EXPECT_EQ(&kept[k].options() == &kept[l].options(), list[i].context == list[kept_at[l]].context)
            << i << " and " << kept_at[l];
      }
    }
  }
  EXPECT_EQ(keeper.use_count(), 1) << "kept by a list that went";

  for (std::size_t v = 1; v < stored.size(); ++v) {
    for (std::size_t cut = 0; cut < stored[v].size(); cut += (cut < 200 || stored[v].size() - cut < 200) ? 1 : 499) {
      auto torn = stored;
      torn[v].resize(cut);
      EXPECT_FALSE(decode(torn)) << "value " << v << " cut at " << cut;
    }
  }
  // Where the first run's images lie in its value: after the version, the
  // layout and their size; each image a head of 16 bytes (the number of
  // texts, the flags, how far back the image holding the snippet's key
  // lies, the bytes the image takes), where each text ends (16-bit numbers
  // in these), the characters, up to a multiple of 4.
  const auto u32_at = [](const std::string& value, std::size_t at) {
    std::uint32_t n = 0;
    std::memcpy(&n, value.data() + at, sizeof n);
    return n;
  };
  const auto u16_at = [](const std::string& value, std::size_t at) {
    std::uint16_t n = 0;
    std::memcpy(&n, value.data() + at, sizeof n);
    return n;
  };
  constexpr unsigned char kNarrow = 4;
  constexpr unsigned char kKeyBefore = 16;
  std::size_t image = 2;
  std::size_t images_size = 0;
  for (int shift = 0;; shift += 7, ++image) {
    const auto byte = static_cast<unsigned char>(stored[1][image]);
    images_size |= std::size_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) break;
  }
  // Every image of the run, then where they end.
  std::vector<std::size_t> images{image + 1};
  while (images.back() < image + 1 + images_size) {
    const std::size_t at = images.back();
    const std::uint32_t texts = u32_at(stored[1], at);
    ASSERT_NE(static_cast<unsigned char>(stored[1][at + 4]) & kNarrow, 0) << "the images are not where the test looks";
    images.push_back(at + (16 + 2 * texts + u16_at(stored[1], at + 16 + 2 * (texts - 1)) + 3) / 4 * 4);
    ASSERT_EQ(u32_at(stored[1], at + 8), images.back() - at) << "an image does not state its size";
  }
  ASSERT_EQ(images.size(), 1'025u) << "the images are not where the test looks";
  ASSERT_EQ(images.back(), image + 1 + images_size) << "the images are not where the test looks";
  // The last image's last text, ending one byte past the images.
  const std::size_t last = images[1'023];
  const std::uint32_t last_texts = u32_at(stored[1], last);
  const std::size_t last_end_at = last + 16 + 2 * (last_texts - 1);
  const auto past_the_images = static_cast<std::uint16_t>(images.back() - (last + 16 + 2 * last_texts) + 1);
  // The third: the second file's texts and one alias, "file_id_1" first,
  // no match mode, and the key of the first file's snippet, which it names.
  const std::size_t ends = images[2] + 16;
  ASSERT_EQ(u32_at(stored[1], images[0]), 9u) << "the images are not where the test looks";
  ASSERT_EQ(u32_at(stored[1], images[2]), 10u) << "the images are not where the test looks";
  ASSERT_EQ(u16_at(stored[1], ends), 9u) << "the images are not where the test looks";
  ASSERT_EQ(u16_at(stored[1], ends + 2 * 7), 22u) << "the images are not where the test looks";
  ASSERT_EQ(u16_at(stored[1], ends + 2 * 8), 22u) << "the images are not where the test looks";
  ASSERT_NE(static_cast<unsigned char>(stored[1][images[2] + 4]) & kKeyBefore, 0) << "the key is not named";
  const auto with = [&](std::size_t at, auto n) {
    auto damaged = stored;
    std::memcpy(damaged[1].data() + at, &n, sizeof n);
    return damaged;
  };
  // The flags and how far back the key lies, as one number.
  const auto flags_of = [&](std::size_t at) { return u32_at(stored[1], at + 4); };
  const auto steps_to = [&](std::size_t from, std::size_t to) { return static_cast<std::uint32_t>((from - to) / 4) << 8; };
  auto longer = stored;
  longer[1].push_back('\0');
  // The first run's options after its images: the first stretch of entries
  // that share options, its index and its 41 entries (the 42nd has a scope
  // of its own), then its group's options, which end with the trigger keys
  // and whether one is needed.
  const std::size_t options_at = image + 1 + images_size;
  ASSERT_EQ(stored[1][options_at], '\0') << "the options are not where the test looks";
  ASSERT_EQ(stored[1][options_at + 1], '\x29') << "the options are not where the test looks";
  const std::size_t keys_at = stored[1].find(std::string("\x01\x00\x02\x05space\x03tab\x00", 14), options_at);
  ASSERT_NE(keys_at, std::string::npos) << "the options are not where the test looks";
  const auto with_byte = [&](std::size_t at, char byte) {
    auto damaged = stored;
    damaged[1][at] = byte;
    return damaged;
  };
  const struct {
    const char* name;
    std::vector<std::string> values;
  } damaged[] = {
      {"texts fewer than an entry has", with(images[0], std::uint32_t{8})},
      {"more texts than the images hold", with(images[0], std::uint32_t{0x40000000})},
      {"a flag no entry has", with(images[0] + 4, flags_of(images[0]) | 0x80)},
      {"a text ending before the one before it", with(ends + 2, std::uint16_t{0})},
      {"the last fixed text ending before the one before it", with(ends + 2 * 8, std::uint16_t{21})},
      {"an alias ending before the text before it", with(ends + 2 * 9, std::uint16_t{0})},
      {"an image stating more bytes than it takes", with(images[0] + 8, u32_at(stored[1], images[0] + 8) + 4)},
      {"an image stating fewer bytes than it takes", with(images[0] + 8, u32_at(stored[1], images[0] + 8) - 4)},
      {"an image stating no bytes", with(images[0] + 8, std::uint32_t{0})},
      {"the last text ending past the images", with(last_end_at, past_the_images)},
      {"an absent match mode with characters", with(ends + 2 * 5, u16_at(stored[1], ends + 2 * 4))},
      {"a key named with none before it", with(images[0] + 4, flags_of(images[0]) | kKeyBefore | (1u << 8))},
      {"a key named of an image not the last to hold one",
       with(images[2] + 4, (flags_of(images[2]) & 0xff) | steps_to(images[2], images[0]))},
      {"a key named and held too", with(images[1] + 4, flags_of(images[1]) | kKeyBefore | steps_to(images[1], images[0]))},
      {"how far back a key lies without one named", with(images[1] + 4, flags_of(images[1]) | (1u << 8))},
      {"a byte past the entries' options", longer},
      {"options named before any were", with_byte(options_at, '\x01')},
      {"a stretch of no entries", with_byte(options_at + 1, '\0')},
      {"stretches of fewer entries than the run has", with_byte(options_at + 1, '\x28')},
      {"stretches of more entries than the run has", with_byte(options_at + 1, '\x2a')},
      {"a stretch of more entries than the run has", with_byte(options_at + 1, '\x7f')},
      {"a condition neither there nor absent", with_byte(keys_at, '\x02')},
      {"a trigger key needed neither yes nor no", with_byte(keys_at + 13, '\x02')},
  };
  for (const auto& c : damaged) EXPECT_FALSE(decode(c.values)) << c.name;
  EXPECT_EQ(keeper.use_count(), 1) << "kept by a list refused";
}

// The entries of one snippet, one after another in a run, hold its key
// once in the table, the others naming that one's: read back, each gives
// the key, and the last of them keeps it after every other entry of the run
// is gone (the sanitised build finds a read of freed memory). A snippet met
// again after another's entries holds its key again.
TEST(TriggerTableValues, ASnippetsEntriesInARunHoldItsKeyOnce) {
  using tvl_models::TriggerContext;
  using tvl_models::TriggerEntryFields;
  const auto group = std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_1", .prefix = ";"});
  const std::string first = "snippet_id_5d1f2c3b-8e7a-4b6c-a9d0-e1f2a3b4c5d6";
  const std::string second = "snippet_id_0b7c8a1e-3f0d-4c55-9d61-1b0f5c7e9a42";
  const std::vector<std::string> snippets{first, first, first, second, first};
  std::vector<TriggerEntry> list;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    list.emplace_back(TriggerEntryFields{.key = "file_id_" + std::to_string(i), .super_key = snippets[i],
                                         .abbr = "a" + std::to_string(i), .abbr_prefix = ";a" + std::to_string(i)},
                      group);
  }
  const trigger_table::Basis basis{.user_id = "user_1"};
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < trigger_table::value_count(list); ++i) stored.push_back(trigger_table::encode_value(basis, list, i));
  ASSERT_EQ(stored.size(), 2u);
  const auto held = [&](const std::string& key) {
    std::size_t count = 0;
    for (auto at = stored[1].find(key); at != std::string::npos; at = stored[1].find(key, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(held(first), 2u) << "the first snippet's key: once for its first three entries, again after the second's";
  EXPECT_EQ(held(second), 1u);
  const std::vector<std::string_view> views(stored.begin(), stored.end());
  auto read = trigger_table::decode(basis, views);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ((*read)[i].fields(), list[i].fields()) << i;
  const TriggerEntry last_of_three = (*read)[2];
  stored.clear();
  read.reset();
  EXPECT_EQ(last_of_three.snippet_key(), first);
  EXPECT_EQ(last_of_three.file_key(), "file_id_2");
}

// A table of many runs is read on several threads, each taking its share
// of the runs while the list is made: read back whole, its entries outlive
// the read, and a run damaged in any thread's share, the first, a middle
// one or the last, makes no list (the sanitised build finds a read of
// freed memory or a leak of what the other threads had read).
// A list of 49 runs: a share for each of several threads.
std::vector<TriggerEntry> list_of_many_runs() {
  using tvl_models::TriggerContext;
  using tvl_models::TriggerEntryFields;
  const auto group = std::make_shared<const TriggerContext>(TriggerContext{.group_key = "group_id_1", .prefix = ";"});
  std::vector<TriggerEntry> list;
  constexpr std::size_t kEntries = 48 * 1024 + 5;
  list.reserve(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    list.emplace_back(TriggerEntryFields{.key = "file_id_" + std::to_string(i), .abbr = "a" + std::to_string(i),
                                         .abbr_prefix = ";a" + std::to_string(i)},
                      group);
  }
  return list;
}

TEST(TriggerTableValues, ATableOfManyRunsIsReadOnThreadsWholeOrNotAtAll) {
  const std::vector<TriggerEntry> list = list_of_many_runs();
  const trigger_table::Basis basis{.user_id = "user_1"};
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < trigger_table::value_count(list); ++i) stored.push_back(trigger_table::encode_value(basis, list, i));
  ASSERT_EQ(stored.size(), 50u);
  const auto decode = [&](const std::vector<std::string>& values) {
    const std::vector<std::string_view> views(values.begin(), values.end());
    return trigger_table::decode(basis, views);
  };
  {
    auto read = decode(stored);
    ASSERT_TRUE(read);
    stored.clear();  // nothing read points into the values
    ASSERT_EQ(read->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ((*read)[i], list[i]) << i;
  }
  for (std::size_t i = 0; i < trigger_table::value_count(list); ++i) stored.push_back(trigger_table::encode_value(basis, list, i));
  // The first image's number of texts, after the version, the layout and
  // the images' size.
  const auto fewer_texts_in = [&](std::size_t v) {
    auto damaged = stored;
    std::size_t at = 2;
    while ((static_cast<unsigned char>(damaged[v][at]) & 0x80) != 0) ++at;
    const std::uint32_t fewer = 8;
    std::memcpy(damaged[v].data() + at + 1, &fewer, sizeof fewer);
    return damaged;
  };
  for (const std::size_t v : {std::size_t{1}, std::size_t{25}, std::size_t{49}}) {
    EXPECT_FALSE(decode(fewer_texts_in(v))) << "run " << v << " with an image of too few texts";
    auto longer = stored;
    longer[v].push_back('\0');
    EXPECT_FALSE(decode(longer)) << "run " << v << " with a byte past its options";
  }
}

// The process's threads, as the system counts them.
std::size_t threads_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// A table is read on no more threads than the cores the reading thread may
// run on: held to one core it starts none, to two at most two, while a
// thread beside it counts the process's threads.
TEST(TriggerTableValues, ATableIsReadOnNoMoreThreadsThanTheReaderHasCores) {
  const std::vector<int> mine = tvl_testing::cores_to_run_on();
  ASSERT_FALSE(mine.empty());
  // The counting thread needs a core of its own beside the reader's.
  if (mine.size() < 3) GTEST_SKIP() << "fewer than three cores to run on";
  const std::vector<TriggerEntry> list = list_of_many_runs();
  const trigger_table::Basis basis{.user_id = "user_1"};
  std::vector<std::string> stored;
  for (std::size_t i = 0; i < trigger_table::value_count(list); ++i) stored.push_back(trigger_table::encode_value(basis, list, i));
  const std::vector<std::string_view> views(stored.begin(), stored.end());
  const struct {
    std::size_t held;     // cores the reader may run on
    std::size_t helpers;  // threads it may start: none, or one a share with this one making the list
  } cases[] = {{1, 0}, {2, 2}};
  for (const auto& [held, helpers] : cases) {
    SCOPED_TRACE(held);
    const std::size_t before = threads_now();
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> most{0};
    std::jthread counter([&] {
      while (reading.load()) most = std::max(most.load(), threads_now());
    });
    bool whole = true;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < held; ++i) CPU_SET(mine[mine.size() - 1 - i], &some);
      if (sched_setaffinity(0, sizeof(some), &some) != 0) {
        whole = false;
        return;
      }
      for (int round = 0; round < 3; ++round) {
        const auto read = trigger_table::decode(basis, views);
        whole = whole && read && read->size() == list.size();
      }
    }).join();
    reading = false;
    counter.join();
    EXPECT_TRUE(whole);
    // The counter and the reader besides their helpers.
    EXPECT_LE(most.load(), before + 2 + helpers) << "threads before: " << before;
  }
}

// Two lists match alike only where every entry's texts and options do, the
// options compared by value however the lists share them out.
TEST(TriggerTableLists, MatchAlikeOnlyWithEveryEntrysOptionsEqual) {
  using tvl_models::TriggerContext;
  using tvl_models::TriggerEntryFields;
  const auto group = std::make_shared<const TriggerContext>(
      TriggerContext{.group_key = "group_id_1", .prefix = ";", .effective_trigger_keys = {"space"}});
  const auto same_group = std::make_shared<const TriggerContext>(*group);
  auto other_keys = *group;
  other_keys.effective_trigger_keys = {"tab"};
  const auto other_group = std::make_shared<const TriggerContext>(other_keys);
  const auto no_options = std::make_shared<const TriggerContext>();
  const TriggerEntryFields mail{.key = "file_id_1", .abbr = "mail", .abbr_prefix = ";mail"};
  const TriggerEntryFields sig{.key = "file_id_2", .abbr = "sig", .abbr_prefix = ";sig"};
  using Context = std::shared_ptr<const TriggerContext>;
  const auto list = [&](std::vector<std::pair<TriggerEntryFields, Context>> entries) {
    std::vector<TriggerEntry> out;
    for (auto& [texts, context] : entries) out.emplace_back(texts, context);
    return out;
  };
  const struct {
    const char* name;
    std::vector<TriggerEntry> a, b;
    bool alike;
  } cases[] = {
      {"the same options", list({{mail, group}, {sig, group}}), list({{mail, group}, {sig, group}}), true},
      {"equal options apart", list({{mail, group}, {sig, group}}), list({{mail, same_group}, {sig, same_group}}),
       true},
      {"equal options, then others for the second entry", list({{mail, group}, {sig, group}}),
       list({{mail, same_group}, {sig, other_group}}), false},
      {"other options for the first entry", list({{mail, other_group}, {sig, group}}),
       list({{mail, group}, {sig, group}}), false},
      {"none and empty ones", list({{mail, nullptr}}), list({{mail, no_options}}), true},
      {"none and a group's", list({{mail, nullptr}}), list({{mail, group}}), false},
      {"another text", list({{mail, group}, {sig, group}}), list({{mail, group}, {mail, group}}), false},
      {"an entry more", list({{mail, group}}), list({{mail, group}, {sig, group}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trigger_table::same_for_matching(c.a, c.b), c.alike) << c.name;
    EXPECT_EQ(trigger_table::same_for_matching(c.b, c.a), c.alike) << c.name << ", the other way";
  }
}

// The entries a start makes again as the table holds them take the table's
// texts, not a copy of them; one whose record the table does not say (here
// a write behind the store's back) is made of the record.
TEST_F(TriggerTableTest, AStartTakesTheTextsOfTheTablesEntriesItMakesAgainAlike) {
  restart();
  (void)start(*db_);
  File changed = file(mail_.files[0]).value();
  changed.abbr = "adr";
  db_.reset();
  change_raw(dir_.path(), [&](MDB_txn* txn, MDB_dbi dbi) {
    put_raw(txn, dbi, changed.key, changed.serialize());
    stamp_current(txn, dbi);
  });
  restart();
  const Start next = start(*db_);
  ASSERT_TRUE(next.from_table_list);
  ASSERT_EQ(next.built_list->size(), 3u);
  for (const TriggerEntry& entry : *next.built_list) {
    SCOPED_TRACE(std::string(entry.file_key()));
    const auto kept = std::ranges::find(*next.from_table_list, entry.file_key(), &TriggerEntry::file_key);
    ASSERT_NE(kept, next.from_table_list->end());
    if (entry.file_key() == changed.key) {
      EXPECT_EQ(entry.abbr(), "adr");
      EXPECT_EQ(kept->abbr(), "addr");
      EXPECT_NE(entry.file_key().data(), kept->file_key().data());
    } else {
      EXPECT_EQ(entry.file_key().data(), kept->file_key().data());
      EXPECT_EQ(entry, *kept);
    }
  }
  EXPECT_EQ(next.built, matched(ok(db_->reset_triggers())));
}

// Every way the library is written leaves a table the next start may match
// by only when it is the records' list.
TEST_F(TriggerTableTest, EveryWriteOfTheLibraryKeepsTheTableTheRecords) {
  const std::vector<std::pair<const char*, std::function<void(Database&)>>> writes = {
      {"a snippet added", [&](Database& db) { ok(db.create_snippet(work_, R"({"description":"n","files":[{"filename":"n.txt","content":"x","env":"plain","abbr":"nn"}],"public":false})")); }},
      {"an abbreviation changed",
       [&](Database& db) {
         File f = ok(db.get_file(mail_.files[1])).value();
         f.abbr = "sg";
         ok(db.update_file(f.key, f));
       }},
      {"a group's prefix", [&](Database& db) { ok(db.update_group_prefix(work_, ";")); }},
      {"the trigger keys of the settings", [&](Database& db) { ok(db.update_config([](Config& c) { c.trigger_keys = {"Tab"}; })); }},
      {"a file record written without a rebuild",
       [&](Database& db) {
         File f = ok(db.get_file(mail_.files[0])).value();
         f.abbr = "raw";
         ok(db.put(f.key, f.serialize()));
       }},
      {"a snippet deleted", [&](Database& db) { ok(db.delete_snippet(mail_.key)); }},
      {"a restore of a backup",
       [&](Database& db) {
         const std::string document = ok(db.backup());
         ok(db.delete_all_data());
         ok(db.restore(document));
       }},
      {"everything deleted", [&](Database& db) { ok(db.delete_all_data()); }},
  };
  // Each write follows the ones above it, on the same library.
  for (const auto& [name, write] : writes) {
    restart();
    (void)start(*db_);
    write(*db_);
    restart();
    const Start next = start(*db_);
    if (next.from_table != "none") {
      EXPECT_EQ(next.from_table, next.built) << name;
    }
    // After a start that built the list whole, the table is current again.
    restart();
    EXPECT_EQ(start(*db_).from_table, next.built) << name;
  }
}

// What the program writes all day besides the library (its count of
// expansions, the clipboard, the settings as its windows and switches
// change them, the capture settings, the sync log, a file's saved
// versions) leaves the table to match by at
// the next start. The table is not written again at close here: each of
// these writes moves its stamp on, so a run that was killed leaves it too.
TEST_F(TriggerTableTest, WritesOfAnOrdinaryRunLeaveTheTableToMatchBy) {
  const std::vector<std::pair<const char*, std::function<void(Database&)>>> writes = {
      // The program counts every expansion in a record of its own.
      {"an expansion counted", [](Database& db) { ok(db.put("tavrel_usage_stats", R"({"total":1})")); }},
      {"a copied text",
       [](Database& db) {
         ok(db.insert_clipboard_item(tvl_models::ClipboardItem::make("c1", tvl_models::ClipboardItemType::kText, "copied")));
       }},
      {"the clipboard's limits",
       [](Database& db) {
         tvl_models::ClipboardConfig limits;
         limits.max_count = 10;
         ok(db.set_clipboard_config(limits));
       }},
      {"the settings' theme and language", [](Database& db) {
         ok(db.update_config([](Config& c) {
           c.theme = c.theme == "dark" ? "light" : "dark";
           c.language = "de";
         }));
       }},
      {"expansion switched off and on",
       [](Database& db) {
         ok(db.update_config([](Config& c) { c.enable_shortcut = !c.enable_shortcut; }));
         ok(db.update_config([](Config& c) { c.enable_shortcut = !c.enable_shortcut; }));
       }},
      {"the settings written whole", [](Database& db) { ok(db.set_config(ok(db.get_config()))); }},
      {"the capture settings", [](Database& db) { ok(db.set_capture_config(ok(db.get_capture_config()))); }},
      {"a sync run logged", [](Database& db) { ok(db.add_sync_log("sync", "success", "done", std::nullopt)); }},
      {"a version of a file saved",
       [&](Database& db) {
         tvl_models::CreateFileVersionInput version;
         version.file_key = mail_.files[0];
         version.content = "draft";
         version.source = "manual";
         ok(db.create_file_version(version));
       }},
  };
  for (const auto& [name, write] : writes) {
    restart();
    const Start first = start(*db_);
    write(*db_);
    restart();
    EXPECT_EQ(start(*db_).from_table, first.built) << name;
  }
}

// The trigger options of the settings, changed since the table was kept
// (through the settings, or by an older build that rewrote their record):
// the next start matches nothing by the table, whose entries wait for the
// keys before the change, and the list it builds becomes the table. Changed
// while the program runs, they are rebuilt at once, and the table kept at
// close is the new list's.
TEST_F(TriggerTableTest, ChangedTriggerOptionsAreNeverMatchedByTheOldTable) {
  const auto set_keys = [](Config& c) { c.trigger_keys = {"Tab", "Enter"}; };
  const auto other_keys = [](Config& c) { c.trigger_keys = {"Enter"}; };
  const auto need_key = [](Config& c) {
    c.enable_need_trigger_key = !c.enable_need_trigger_key;
    if (c.trigger_keys.empty()) c.trigger_keys = {"Space"};
  };
  struct Change {
    const char* name;
    std::function<void(Database&)> through_this_build;  // or, when empty, `raw`
    std::function<void(MDB_txn*, MDB_dbi)> raw;
    bool rebuilt = false;  // the program rebuilt the list after the change
  };
  const std::vector<Change> changes = {
      {"the trigger keys", [&](Database& db) { ok(db.update_config(set_keys)); }, {}},
      {"a trigger key needed", [&](Database& db) { ok(db.update_config(need_key)); }, {}},
      {"the trigger keys by an older build", {}, [&](MDB_txn* txn, MDB_dbi dbi) { change_settings_raw(txn, dbi, other_keys); }},
      {"a trigger key needed by an older build, its stamp moved on",
       {},
       [&](MDB_txn* txn, MDB_dbi dbi) {
         change_settings_raw(txn, dbi, need_key);
         stamp_current(txn, dbi);
       }},
      {"the trigger keys, rebuilt",
       [&](Database& db) {
         ok(db.update_config([](Config& c) { c.trigger_keys = {"Space"}; }));
         ok(db.reset_triggers());
       },
       {},
       true},
  };
  for (const auto& change : changes) {
    restart();
    const Start before = start(*db_);
    restart();
    ASSERT_EQ(start(*db_).from_table, before.built) << change.name;  // the table is the records' here
    if (change.through_this_build) {
      change.through_this_build(*db_);
    } else {
      db_.reset();
      change_raw(dir_.path(), change.raw);
    }
    expect_next_start(before, change.rebuilt, change.name);
  }
}

// What the child of `killed_run` does on its store: the change, then
// whether the run kept the table after it.
struct KilledRun {
  const char* name;
  std::function<bool(Database&)> change;  // false when it failed
  bool keeps = true;                      // the run keeps the table as it goes
  bool kept = true;                       // and a table is written then
  bool matched = true;                    // the next start matches by the table and what was written after it
};

// A run of the program in a child process: it starts on the store (the
// list built), makes `run.change`, keeps the table when the run does, and
// is killed, never reaching its close. Fails the test when the child did
// not get that far, or a keep went otherwise than `run.kept` says.
void killed_run(const std::filesystem::path& dir, const KilledRun& run) {
  const auto answer = tvl_testing::answer_then_kill([&](const std::function<void(char)>& told) {
    OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = Database::open(dir.string(), options);
    if (!db || !(*db)->reset_triggers()) return 2;
    if (!run.change(**db)) return 3;
    if (!run.keeps) told('-');
    auto written = (*db)->keep_trigger_table();
    if (!written) return 4;
    told(*written ? 'y' : 'n');
    return 5;
  });
  ASSERT_TRUE(answer.has_value()) << run.name << ": " << answer.error();
  if (run.keeps) {
    EXPECT_EQ(*answer, run.kept ? 'y' : 'n') << run.name;
  }
}

// A run that edited the library and was killed, whether or not it kept the
// table after its last rebuild (killed right after the edit, or its last
// write came after the list it kept was built): the next start matches by
// the records' list from the first key, the edit included, without waiting
// for the list to be built whole (an abbreviation renamed or blanked, a
// file deleted, a group's prefix or a file's scope changed, a snippet
// added, moved, deleted, a group made with a snippet in it, a group
// deleted). Where the table with the records written after it cannot be
// told to be the records' list (more writes than are noted, a file that no
// snippet written lists), it matches nothing by the table.
TEST_F(TriggerTableTest, ARunKilledRightAfterItsEditsStartsOnThem) {
  const auto change_file = [](std::string key, std::function<void(File&)> change) {
    return [key, change](Database& db) {
      auto f = db.get_file(key);
      if (!f || !*f) return false;
      change(**f);
      return db.update_file(key, **f).has_value();
    };
  };
  const std::string addr = mail_.files[0];
  const std::string sig = mail_.files[1];
  const std::string snippet_json =
      R"({"description":"n","files":[{"filename":"n.txt","content":"x","env":"plain","abbr":"nn"}],"public":false})";
  // A group without snippets, which the table holds no entry of.
  const std::string empty_group = add_group("empty", root_);
  const Snippet moved = add_snippet(work_, "moved", {"mv", "mw"});
  ok(db_->reset_triggers());
  const std::vector<KilledRun> runs = {
      {"an abbreviation renamed", change_file(addr, [](File& f) { f.abbr = "adr"; })},
      {"a file's scope changed",
       change_file(sig, [](File& f) { f.expand_in = tvl_models::ExpandIn{.type = "@", .value = {"editor"}}; })},
      {"a group's prefix changed", [&](Database& db) { return db.update_group_prefix(work_, ";").has_value(); }},
      {"a snippet added", [&](Database& db) { return db.create_snippet(work_, snippet_json).has_value(); }},
      {"a file deleted", [&](Database& db) { return db.delete_file_from_snippet(mail_.key, sig).has_value(); }},
      {"an abbreviation renamed, no table kept after it", change_file(addr, [](File& f) { f.abbr = "ad"; }), false},
      {"an abbreviation blanked, no table kept after it", change_file(addr, [](File& f) { f.abbr = " "; }), false},
      {"a group made with a snippet in it, no table kept after it",
       [&](Database& db) {
         auto group = db.create_group("made", work_);
         return group && db.create_snippet(group->key, snippet_json).has_value();
       },
       false},
      {"snippets made in a group that had none, no table kept after them",
       [&](Database& db) {
         return db.create_snippet(empty_group, snippet_json).has_value() &&
                db.create_snippet(empty_group, R"({"description":"m","files":[{"filename":"m.txt","content":"x","env":"plain","abbr":"mm"}],"public":false})")
                    .has_value();
       },
       false},
      {"a snippet listed twice by its group",
       [&](Database& db) {
         auto group = ok(db.get(work_));
         if (!group) return false;
         Group work = Group::from_json(*group).value();
         work.children.push_back(moved.key);
         return db.put(work_, work.serialize()).has_value() && db.reset_triggers().has_value();
       }},
      {"an abbreviation of another group renamed, no table kept after it",
       [&](Database& db) {
         const auto triggers = db.get_triggers();
         const auto mm = std::ranges::find_if(*triggers, [](const TriggerEntry& e) { return e.abbr() == "mm"; });
         if (mm == triggers->end()) return false;
         auto f = db.get_file(mm->file_key());
         if (!f || !*f) return false;
         (*f)->abbr = "mn";
         return db.update_file((*f)->key, **f).has_value();
       },
       false},
      {"a snippet moved, no table kept after it",
       [&](Database& db) { return db.move_snippet(moved.key, empty_group).has_value(); }, false},
      {"a snippet deleted, no table kept after it", [&](Database& db) { return db.delete_snippet(moved.key).has_value(); },
       false},
      {"a group deleted, no table kept after it", [&](Database& db) { return db.delete_group(empty_group).has_value(); },
       false},
      {"a file record written after the last rebuild",
       [&](Database& db) {
         const Snippet made = ok(db.create_snippet(work_, snippet_json));
         auto f = db.get_file(made.files[0]);
         if (!f || !*f) return false;
         (*f)->abbr = "raw";
         return db.put((*f)->key, (*f)->serialize()).has_value();
       },
       true, false},
      {"a file listed by a snippet it does not name, written after the table",
       [&](Database& db) {
         const Snippet made = ok(db.create_snippet(work_, snippet_json));
         auto f = db.get_file(made.files[0]);
         if (!f || !*f) return false;
         // The snippet lists a file not stored yet, and the table is kept.
         const std::string lying = "file_id_lying";
         auto snippet = ok(db.get_snippet(made.key)).value();
         snippet.files.push_back(lying);
         if (!db.put(made.key, snippet.serialize()) || !db.reset_triggers() || !db.keep_trigger_table()) return false;
         (*f)->key = lying;
         (*f)->super_key = "snippet_id_elsewhere";
         (*f)->abbr = "lie";
         return db.put(lying, (*f)->serialize()).has_value();
       },
       false, false, false},
      {"more snippets added than are noted, no table kept after them",
       [&](Database& db) {
         for (int i = 0; i < 200; ++i) {
           if (!db.create_snippet(work_, snippet_json)) return false;
         }
         return true;
       },
       false, false, false},
  };
  // Each run follows the ones above it, on the same library.
  for (const auto& run : runs) {
    restart();
    const Start before = start(*db_);
    db_.reset();
    killed_run(dir_.path(), run);
    // The start wrote the table again, with nothing written after it.
    expect_next_start(before, run.matched, run.name);
  }
}

// A disk that cannot take the table kept after an edit: the write is
// refused by name, the store goes on as before (read, edited once there is
// room), and the next start matches by the table with the records the
// edits wrote, which were noted in their own transactions.
TEST(TriggerTableOnAFullDisk, ATableThatDoesNotFitIsRefusedAndNotTrusted) {
  auto mounted = tvl_testing::SmallFileSystem::mount(std::size_t{1} << 20);
  if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
  const auto dir = (*mounted)->path() / "db";
  OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = ok(Database::open(dir.string(), options));
  const std::string root = ok(db->create_root_group());
  std::string files;
  for (int i = 0; i < 600; ++i) {
    if (!files.empty()) files += ",";
    files += R"({"filename":"f","content":"c","env":"plain","abbr":"a)" + std::to_string(i) + R"("})";
  }
  const Snippet large = ok(db->create_snippet(root, R"({"description":"d","public":false,"files":[)" + files + "]}"));
  ok(db->reset_triggers());
  (void)ok(db->keep_trigger_table());
  db.reset();
  // A run that edits, cannot keep the table on the full disk, and is killed.
  const auto answer = tvl_testing::answer_then_kill([&](const std::function<void(char)>& told) {
    auto run = Database::open(dir.string(), options);
    if (!run || !(*run)->reset_triggers()) return 2;
    // Every run of the table changes: each entry names the snippet's title.
    if (!(*run)->update_snippet_description(large.key, "a title long enough to change every stored run")) return 3;
    auto first = (*run)->get_file(large.files[0]);
    if (!first || !*first) return 4;
    (*first)->abbr = "first";
    if (!(*run)->update_file((*first)->key, **first) || !(*run)->flush()) return 5;
    (*mounted)->fill();
    auto kept = (*run)->keep_trigger_table();
    if (kept) return 6;  // the disk took it
    if (kept.error().text().find("No space left on device") == std::string::npos) return 7;
    // The store goes on: it reads as before.
    auto triggers = (*run)->get_triggers();
    if (!triggers || triggers->size() != 600 || !(*run)->get_snippet(large.key)) return 8;
    told('r');
    return 9;
  });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  (*mounted)->empty();
  db = ok(Database::open(dir.string(), options));
  const Start next = start(*db);
  EXPECT_EQ(next.from_table, next.built);
  EXPECT_NE(next.built.find("=first@"), std::string::npos);
  // With room again the store takes an edit.
  File f = ok(db->get_file(large.files[1])).value();
  f.abbr = "second";
  ok(db->update_file(f.key, f));
}

}  // namespace
}  // namespace tvl_db
