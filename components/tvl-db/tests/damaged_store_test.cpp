#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

namespace fs = std::filesystem;

// Enough records, written and partly removed over several opens, that the
// data file spans many pages and has free pages among them.
void fill_store(const fs::path& dir) {
  for (int round = 0; round < 3; ++round) {
    auto db = Database::open(dir.string());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    for (int i = 0; i < 200; ++i) {
      const std::string key = "rec_" + std::to_string(round * 1000 + i);
      ASSERT_TRUE((*db)->put(key, std::string(700, static_cast<char>('a' + i % 26))));
      if (i % 3 == 0) {
        ASSERT_TRUE((*db)->remove_key("rec_" + std::to_string(round * 1000 + i / 2)));
      }
    }
    ASSERT_TRUE((*db)->flush());
  }
}

// Writes through LMDB itself rounds of mixed transactions (records of many
// sizes written and removed, some in the same transaction) until the file
// ends before the last page its meta names: LMDB leaves pages that a
// transaction took and gave back unwritten, so such a file is sound.
void churn_until_short(const fs::path& dir) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_set_mapsize(env, std::size_t{1} << 28), 0);
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), MDB_NOTLS | MDB_NOMETASYNC, 0600), 0);
  std::mt19937 random(6);
  const std::string bytes(3000, 'c');
  bool short_file = false;
  for (int round = 0; round < 400 && !short_file; ++round) {
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), 0);
    const auto write = [&](const std::string& key, std::size_t size, bool remove) {
      MDB_val k{key.size(), const_cast<char*>(key.data())};
      MDB_val v{size, const_cast<char*>(bytes.data())};
      if (remove) {
        mdb_del(txn, dbi, &k, nullptr);
      } else {
        mdb_put(txn, dbi, &k, &v, 0);
      }
    };
    const bool removing = random() % 2 == 1;
    for (int i = static_cast<int>(random() % 300); i >= 0; --i) {
      write("k" + std::to_string(random() % 5000), random() % 3000 + 1, removing);
    }
    if (round % 3 == 0) {
      for (int i = 0; i < 200; ++i) write("tmp" + std::to_string(i), 2000, false);
      for (int i = 0; i < 200; ++i) write("tmp" + std::to_string(i), 0, true);
    }
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    MDB_envinfo info{};
    MDB_stat stat{};
    mdb_env_info(env, &info);
    mdb_env_stat(env, &stat);
    short_file = fs::file_size(dir / "data.mdb") < (info.me_last_pgno + 1) * stat.ms_psize;
  }
  mdb_env_close(env);
  ASSERT_TRUE(short_file);
}

// Codes clear of the sanitizers' own exit code 1, which they use after
// reporting a crash such as SIGBUS.
enum class Opened { Yes = 10, RefusedAsDamaged = 11, OtherError = 12 };

// Opens the store and reads every record, as a start of the program does,
// in a child process: a store that kills its reader fails the test instead
// of ending the test program. The child's exit code, or 128 + the signal
// that ended it.
int open_in_child(const fs::path& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto db = Database::open(dir.string());
    if (!db) {
      ::_exit(static_cast<int>(db.error().kind == DbError::Kind::Damaged ? Opened::RefusedAsDamaged
                                                                         : Opened::OtherError));
    }
    ::_exit(static_cast<int>((*db)->scan_prefix("") ? Opened::Yes : Opened::OtherError));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void overwrite(const fs::path& file, std::streamoff at, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(at);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DamagedStore, IsRefusedByNameAndKeptByteForByte) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> damage;
  };
  const Case cases[] = {
      {"cut to 8 KiB", [](const fs::path& f) { fs::resize_file(f, 8192); }},
      {"cut to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"cut inside its first page", [](const fs::path& f) { fs::resize_file(f, 100); }},
      // The second meta page's magic number, 16 bytes into the page (pages are
      // 4 KiB on this platform).
      {"second meta page overwritten",
       [](const fs::path& f) { overwrite(f, 4096 + 16, "junkjunk"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::TempDir dir;
    fill_store(dir.path());
    const fs::path data = dir / "data.mdb";
    ASSERT_GT(fs::file_size(data), 4u * 8192);
    c.damage(data);
    const std::string before = tvl_testing::read_file(data);

    if (const int opened = open_in_child(dir.path());
        opened != static_cast<int>(Opened::RefusedAsDamaged)) {
      ADD_FAILURE() << "the child opening the store ended with " << opened;
      continue;
    }
    auto db = Database::open(dir.path().string());
    ASSERT_FALSE(db.has_value());
    const std::string text = db.error().text();
    EXPECT_NE(text.find("Database error: the store file " + data.string() + " is damaged: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("start Tavrel with --move-damaged-store"), std::string::npos) << text;
    EXPECT_EQ(tvl_testing::read_file(data), before);
  }
}

TEST(DamagedStore, SoundStoresStillOpen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> make;
  };
  const Case cases[] = {
      {"written, churned and reopened", [](const fs::path& d) { fill_store(d); }},
      {"free pages past the end of the file", [](const fs::path& d) { churn_until_short(d); }},
      {"empty data file", [](const fs::path& d) { std::ofstream(d / "data.mdb").flush(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvl_testing::TempDir dir;
    c.make(dir.path());
    ASSERT_EQ(open_in_child(dir.path()), static_cast<int>(Opened::Yes));
    auto db = Database::open(dir.path().string());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    EXPECT_TRUE((*db)->put("k", "v"));
    EXPECT_EQ((*db)->get("k").value(), "v");
  }
}

TEST(DamagedStore, TheSwitchMovesItAsideUnchangedAndStartsEmpty) {
  tvl_testing::TempDir dir;
  OpenOptions options;
  options.move_damaged_store = true;
  options.clock = [] {
    using namespace std::chrono;
    return tvl_models::TimePoint(sys_days{January / 2 / 2026} + hours(3) + minutes(4) + seconds(5));
  };

  // A second damaged start in the same second keeps the first file too.
  std::vector<std::pair<fs::path, std::string>> kept;
  for (const char* suffix : {".damaged-20260102T030405Z", ".damaged-20260102T030405Z-2"}) {
    SCOPED_TRACE(suffix);
    fill_store(dir.path());
    const fs::path data = dir / "data.mdb";
    fs::resize_file(data, fs::file_size(data) / 2);
    const std::string before = tvl_testing::read_file(data);
    ASSERT_TRUE(fs::exists(dir / "lock.mdb"));

    {
      const tvl_testing::LogCapture log;
      auto db = Database::open(dir.path().string(), options);
      ASSERT_TRUE(db.has_value()) << db.error().text();
      EXPECT_EQ((*db)->get("rec_1").value(), std::nullopt);
      EXPECT_TRUE((*db)->put("k", "v"));
      // Where the file went is in the log, for the user to find it.
      EXPECT_EQ(log.count("[WARN][tvl_db] [Database] the store file " + data.string() +
                          " is damaged: it is " + std::to_string(before.size()) +
                          " bytes long, but its pages reach to byte "),
                1u);
      EXPECT_EQ(log.count("it was moved to " + data.string() + suffix +
                          " and an empty store was started"),
                1u);
    }
    kept.emplace_back(dir / (std::string("data.mdb") + suffix), before);
    EXPECT_TRUE(fs::exists(dir / (std::string("lock.mdb") + suffix)));
  }
  for (const auto& [file, bytes] : kept) EXPECT_EQ(tvl_testing::read_file(file), bytes) << file;
}

}  // namespace
}  // namespace tvl_db
