// The library cache's table of rows by key, against an ordered map doing
// the same: keys added, erased and added again in any order, so that the
// index's probe runs are cut and closed again, erased places are given to
// new rows, and the keys move to another arena.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "record_table.h"

namespace {

using Table = tvl_db::RecordTable<int>;

// Keys copied where they stay put, as the cache's arena keeps them.
struct Keys {
  std::deque<std::string> held;
  std::string_view operator()(std::string_view key) { return held.emplace_back(key); }
};

// Every key the model holds is found with its value, in the row it was
// given; every other key of `universe` is not; a walk meets each row once.
void expect_as(Table& table, const std::map<std::string, std::pair<int, const Table::Row*>>& model,
               const std::vector<std::string>& universe) {
  ASSERT_EQ(table.size(), model.size());
  for (const auto& key : universe) {
    const auto it = model.find(key);
    Table::Row* row = table.find(key);
    if (it == model.end()) {
      EXPECT_EQ(row, nullptr) << key;
      continue;
    }
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row, it->second.second) << key << " moved";
    EXPECT_EQ(row->key, key);
    EXPECT_EQ(row->value, it->second.first) << key;
  }
  std::map<std::string, int> walked;
  table.each([&](Table::Row& row) { ++walked[std::string(row.key)]; });
  EXPECT_EQ(walked.size(), model.size());
  for (const auto& [key, times] : walked) {
    EXPECT_EQ(times, 1) << key;
    EXPECT_TRUE(model.contains(key)) << key;
  }
}

TEST(RecordTableTest, AnswersAsAnOrderedMapThroughAddsAndErasesInAnyOrder) {
  // Few keys in a small index (runs of neighbours) and many (the index
  // grown while rows are erased and their places given again); the empty
  // key and keys that share long beginnings among them.
  for (const std::size_t count : {5, 40, 3000}) {
    std::vector<std::string> universe{""};
    for (std::size_t i = 0; i < count; ++i)
      universe.push_back("file_id_" + std::string(i % 7, 'x') + std::to_string(i));
    Keys keys;
    Table table;
    std::map<std::string, std::pair<int, const Table::Row*>> model;
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_int_distribution<std::size_t> pick(0, universe.size() - 1);
    for (int step = 0; step < 8 * static_cast<int>(count) + 50; ++step) {
      const std::string& key = universe[pick(rng)];
      if (rng() % 3 == 0) {
        table.erase(key);
        model.erase(key);
      } else {
        auto [row, added] = table.find_or_add(key, keys);
        EXPECT_EQ(added, !model.contains(key)) << key;
        if (added) row->value = step;
        model.try_emplace(key, row->value, row);
      }
      if (step % (count < 100 ? 7 : 997) == 0) expect_as(table, model, universe);
    }
    expect_as(table, model, universe);
    // The keys copied elsewhere: every row found as before, in its place.
    Keys moved;
    table.move_keys(moved);
    keys.held.clear();
    expect_as(table, model, universe);
    // Emptied by erasing in a walk, as the cache drops what a scan missed.
    table.each([&](Table::Row& row) { table.erase(std::string(row.key)); });
    model.clear();
    expect_as(table, model, universe);
  }
}

TEST(RecordTableTest, RowsAddedUnplacedAreFoundOncePlacedAndAfterTheIndexIsFitted) {
  // Fewer rows than one run of slots left to place, a run and one more,
  // and many, with the index grown while slots wait to be placed; an
  // index reserved far too large, brought down once most rows are gone.
  for (const std::size_t count : {5, 17, 3000}) {
    for (const bool reserved : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (reserved ? " reserved" : ""));
      std::vector<std::string> universe;
      for (std::size_t i = 0; i < 2 * count; ++i) universe.push_back("snippet_id_" + std::to_string(i));
      Keys keys;
      Table table;
      if (reserved) table.reserve(64 * count);
      std::map<std::string, std::pair<int, const Table::Row*>> model;
      for (std::size_t i = 0; i < count; ++i) {
        Table::Row& row = table.add_unplaced(universe[i], keys);
        row.value = static_cast<int>(i);
        model.try_emplace(universe[i], row.value, &row);
      }
      table.place_added();
      expect_as(table, model, universe);
      for (std::size_t i = 0; i < count; i += 2) {
        table.erase(universe[i]);
        model.erase(universe[i]);
      }
      table.fit();
      expect_as(table, model, universe);
      // Grown again from the fitted index by the usual adds.
      for (std::size_t i = count; i < 2 * count; ++i) {
        auto [row, added] = table.find_or_add(universe[i], keys);
        ASSERT_TRUE(added);
        row->value = static_cast<int>(i);
        model.try_emplace(universe[i], row->value, row);
      }
      expect_as(table, model, universe);
    }
  }
}

TEST(RecordTableTest, AnErasedRowsValueIsResetAndItsPlaceGivenToTheNextKey) {
  Keys keys;
  tvl_db::RecordTable<std::shared_ptr<int>> table;
  auto held = std::make_shared<int>(1);
  auto [first, added] = table.find_or_add("snippet_id_1", keys);
  ASSERT_TRUE(added);
  first->value = held;
  table.erase("snippet_id_1");
  EXPECT_EQ(held.use_count(), 1);  // let go at once, not when the place is taken again
  EXPECT_EQ(table.find("snippet_id_1"), nullptr);
  auto& next = table.add("snippet_id_2", keys);
  EXPECT_EQ(&next, first);
  EXPECT_EQ(next.value, nullptr);
  EXPECT_EQ(table.find("snippet_id_2"), &next);
}

}  // namespace
