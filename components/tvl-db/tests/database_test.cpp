#include "tvl_db/database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_.path().string());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    db_ = std::move(*opened);
  }
  tvl_testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST(DbErrorText, EachKindHasItsPrefix) {
  const struct {
    DbError error;
    const char* text;
  } cases[] = {
      {DbError::store("disk"), "Database error: disk"},
      {DbError::serialization("bad"), "Serialization error: bad"},
      {DbError::regex("x"), "Regex error: x"},
      {DbError::user_id_not_set(), "User ID not set"},
      {DbError::not_found("snippet"), "Not found: snippet"},
      {DbError::invalid_operation("no"), "Invalid operation: no"},
      // The clipboard history and the conversations show the cause alone.
      {DbError::plain("Message not found: m"), "Message not found: m"},
      {DbError::damaged("/s/data.mdb", "it ends before its meta page 1"),
       "Database error: the store file /s/data.mdb is damaged: it ends before its meta page 1. The "
       "file was left as it is; to keep it aside and start with an empty store, start Tavrel with "
       "--move-damaged-store"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST_F(DatabaseTest, FreshHandleAndMissingKeys) {
  EXPECT_EQ(db_->get_user_id(), "local");
  EXPECT_EQ(db_->get("never").value(), std::nullopt);
  EXPECT_TRUE(db_->remove_key("never").has_value());
  db_->set_user_id("user-1");
  EXPECT_EQ(db_->get_user_id(), "user-1");
}

TEST_F(DatabaseTest, PrefixScanOrderAndLimits) {
  ASSERT_TRUE(db_->put("group_id_b", "{}").has_value());
  ASSERT_TRUE(db_->put("group_id_a", "{}").has_value());
  ASSERT_TRUE(db_->put("group_root_id_local", "{}").has_value());
  for (int i = 5; i > 0; --i) ASSERT_TRUE(db_->put("k_" + std::to_string(i), "v").has_value());

  EXPECT_EQ(db_->get_with_prefix("group_id_", 999999).value(),
            (std::vector<std::string>{"group_id_a", "group_id_b"}));
  const struct {
    std::string prefix;
    std::size_t limit;
    std::vector<std::string> keys;
  } cases[] = {
      {"k_", 2, {"k_1", "k_2"}},
      {"k_", 0, {"k_1"}},  // the limit is tested after a key is added
      {"none_", 5, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_->get_with_prefix(c.prefix, c.limit).value(), c.keys) << c.prefix << c.limit;
  }
}

TEST_F(DatabaseTest, InvalidUtf8ReadsWithReplacementCharacters) {
  ASSERT_TRUE(db_->put("bad",
                       "a\xff"
                       "b\xe2\x82")
                  .has_value());
  EXPECT_EQ(db_->get("bad").value(),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

TEST_F(DatabaseTest, FlushCallsItsSubscribersOnceEach) {
  int first = 0;
  int second = 0;
  const Subscription a = db_->on_flush([&] { ++first; });
  const Subscription b = db_->on_flush([&] { ++second; });
  ASSERT_TRUE(db_->flush().has_value());
  ASSERT_TRUE(db_->flush().has_value());
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}

TEST_F(DatabaseTest, ApplyWritesAllOrNothing) {
  ASSERT_TRUE(db_->put("old", "1").has_value());
  ASSERT_TRUE(db_->apply({{"a", "1"}, {"b", "2"}, {"old", std::nullopt}}).has_value());
  EXPECT_EQ(db_->get("a").value(), "1");
  EXPECT_EQ(db_->get("old").value(), std::nullopt);
  // An empty key fails the batch: nothing of it is applied.
  auto failed = db_->apply({{"c", "3"}, {"", "x"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DbError::Kind::Store);
  EXPECT_EQ(db_->get("c").value(), std::nullopt);
}

TEST_F(DatabaseTest, WriteCountMovesWithEachCommittedWriteOnly) {
  ASSERT_TRUE(db_->put("kept", "1").has_value());
  const struct {
    const char* what;
    std::function<bool(Database&)> step;  // whether the step succeeded
    bool moves;
  } cases[] = {
      {"put", [](Database& db) { return db.put("a", "1").has_value(); }, true},
      {"remove", [](Database& db) { return db.remove_key("a").has_value(); }, true},
      {"apply", [](Database& db) { return db.apply({{"b", "2"}, {"c", std::nullopt}}).has_value(); }, true},
      {"library write", [](Database& db) { return db.create_root_group().has_value(); }, true},
      {"failed put", [](Database& db) { return !db.put("", "x").has_value(); }, false},
      {"failed apply", [](Database& db) { return !db.apply({{"d", "4"}, {"", "x"}}).has_value(); }, false},
      {"reads", [](Database& db) {
         return db.get("kept").has_value() && db.get_with_prefix("", 10).has_value() &&
                db.scan_prefix("").has_value() && db.get_root_group().has_value();
       }, false},
      {"flush", [](Database& db) { return db.flush().has_value(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = db_->write_count();
    ASSERT_TRUE(c.step(*db_));
    EXPECT_EQ(db_->write_count(), before + (c.moves ? 1 : 0));
  }
}

// A reader that takes the count before it reads sees every write counted,
// however the writer's commits and the reader's reads interleave.
TEST_F(DatabaseTest, AReadAfterTakingTheWriteCountSeesTheWritesItCounts) {
  constexpr int kWrites = 2000;
  ASSERT_TRUE(db_->put("n", "0").has_value());
  const std::uint64_t start = db_->write_count();
  std::thread writer([&] {
    for (int i = 1; i <= kWrites; ++i) ASSERT_TRUE(db_->put("n", std::to_string(i)).has_value());
  });
  for (;;) {
    const std::uint64_t counted = db_->write_count() - start;
    const int seen = std::stoi(db_->get("n").value().value());
    ASSERT_GE(static_cast<std::uint64_t>(seen), counted);
    if (seen == kWrites) break;
  }
  writer.join();
}

TEST(DatabaseMap, GrowsWhenFullAndKeepsItsSizeWhenReopened) {
  tvl_testing::TempDir dir;
  const OpenOptions small{.initial_map_size = 1 << 20};
  const std::string value(256 << 10, 'x');
  {
    auto db = Database::open(dir.path().string(), small);
    ASSERT_TRUE(db.has_value());
    // 16 values of 256 KiB overflow a 1 MiB map several times over.
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE((*db)->put("big_" + std::to_string(i), value).has_value()) << i;
    }
    ASSERT_TRUE((*db)->apply({{"batch_a", value}, {"batch_b", value}}).has_value());
    ASSERT_TRUE((*db)->flush().has_value());
  }
  auto reopened = Database::open(dir.path().string(), small);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  EXPECT_EQ((*reopened)->get("big_15").value(), value);
  EXPECT_EQ((*reopened)->get_with_prefix("batch_", 10)->size(), 2u);
}

TEST(DatabaseFolder, AMissingFolderIsMadePrivateAndOneThatCannotBeMadeFails) {
  tvl_testing::TempDir dir;
  const auto fresh = dir.path() / "data" / "db";
  ASSERT_TRUE(Database::open(fresh.string()).has_value());
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  const auto blocked = dir.path() / "file";
  { std::ofstream(blocked) << "x"; }
  EXPECT_FALSE(Database::open((blocked / "db").string()).has_value());
}

TEST_F(DatabaseTest, ConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        ASSERT_TRUE(db_->put(key, key).has_value());
        ASSERT_EQ(db_->get(key).value(), key);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(db_->get_with_prefix("t" + std::to_string(t) + "_", 999999)->size(), 200u);
  }
}

TEST(DatabaseCrash, EveryFlushedRecordSurvivesSigkill) {
  tvl_testing::TempDir dir;
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    auto db = Database::open(dir.path().string());
    if (!db) ::_exit(2);
    for (int i = 0;; ++i) {
      const std::string key = "rec_" + std::to_string(100000 + i);
      if (!(*db)->put(key, std::string(1000, 'a' + i % 26)).has_value()) ::_exit(3);
      if (!(*db)->flush().has_value()) ::_exit(4);
      // Reported only once durable.
      if (::write(progress[1], &i, sizeof i) != sizeof i) ::_exit(5);
    }
  }
  ::close(progress[1]);
  int last = -1;
  for (int read_count = 0; read_count < 300; ++read_count) {
    int i = 0;
    ASSERT_EQ(::read(progress[0], &i, sizeof i), static_cast<ssize_t>(sizeof i));
    last = i;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(progress[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto db = Database::open(dir.path().string());
  ASSERT_TRUE(db.has_value()) << db.error().text();
  const auto keys = (*db)->get_with_prefix("rec_", 999999).value();
  ASSERT_GE(keys.size(), static_cast<std::size_t>(last + 1));
  for (int i = 0; i <= last; ++i) {
    EXPECT_EQ(keys[i], "rec_" + std::to_string(100000 + i));
    EXPECT_EQ((*db)->get(keys[i]).value(), std::string(1000, 'a' + i % 26));
  }
}

}  // namespace
}  // namespace tvl_db
