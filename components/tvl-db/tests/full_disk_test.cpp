// The store on a file system with no room left: a write that does not fit
// is refused with the system's own words for it, and what was stored
// before is all there when the store is opened again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tvl_db/backup_file.h"
#include "tvl_db/database.h"
#include "tvl_testing/files.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_db {
namespace {

using testing::HasSubstr;

constexpr std::size_t kFileSystemBytes = std::size_t{1} << 20;
constexpr const char* kNoSpace = "No space left on device";

struct FullDisk {
  const char* name;
  // Space left free once the file system is filled: none at all, or less
  // than the write needs, so that the file system takes part of it first.
  std::size_t free_bytes;
};

class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    auto mounted = tvl_testing::SmallFileSystem::mount(kFileSystemBytes);
    if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
    fs_ = std::move(*mounted);
  }

  std::string store_dir() const { return (fs_->path() / "db").string(); }

  std::unique_ptr<tvl_testing::SmallFileSystem> fs_;
};

class FullDiskWriteTest : public FullDiskTest, public testing::WithParamInterface<FullDisk> {};

// Every key and value `db` holds.
std::map<std::string, std::string> everything_in(const Database& db) {
  auto all = db.scan_prefix("");
  EXPECT_TRUE(all.has_value()) << all.error().text();
  if (!all) return {};
  return {all->begin(), all->end()};
}

// A store in `dir` (off the small file system) whose history alone is
// larger than the whole file system; none when it cannot be made.
std::unique_ptr<Database> open_with_long_history(const tvl_testing::TempDir& dir) {
  auto db = Database::open(dir.path().string());
  EXPECT_TRUE(db.has_value()) << db.error().text();
  if (!db || !(*db)->create_root_group()) return nullptr;
  for (int i = 0; i < 300; ++i) {
    auto item = ClipboardItem::make("c" + std::to_string(i), tvl_models::ClipboardItemType::kText,
                                    std::string(8000, static_cast<char>('a' + i % 26)));
    if (!(*db)->insert_clipboard_item(item)) return nullptr;
  }
  return std::move(*db);
}

TEST_P(FullDiskWriteTest, AWriteThatDoesNotFitIsRefusedByNameAndLosesNothing) {
  std::map<std::string, std::string> stored;
  {
    auto db = Database::open(store_dir());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    for (int i = 0; i < 20; ++i) {
      const std::string key = "rec_" + std::to_string(i);
      stored[key] = std::string(500, static_cast<char>('a' + i));
      ASSERT_TRUE((*db)->put(key, stored[key]));
    }
    ASSERT_TRUE((*db)->flush());

    fs_->fill(GetParam().free_bytes);
    const std::string big(256 * 1024, 'z');
    for (const char* key : {"rec_0", "new"}) {
      auto written = (*db)->put(key, big);
      ASSERT_FALSE(written.has_value()) << key;
      EXPECT_THAT(written.error().text(), HasSubstr(kNoSpace)) << key;
    }
    auto applied = (*db)->apply({{"rec_1", big}, {"rec_2", std::nullopt}});
    ASSERT_FALSE(applied.has_value());
    EXPECT_THAT(applied.error().text(), HasSubstr(kNoSpace));
  }

  auto reopened = Database::open(store_dir());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  EXPECT_EQ(everything_in(**reopened), stored);

  // With room again the same store takes the write.
  fs_->empty();
  ASSERT_TRUE((*reopened)->put("new", std::string(256 * 1024, 'z')));
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskWriteTest,
                         testing::Values(FullDisk{"NoRoomAtAll", 0},
                                         FullDisk{"RoomForPartOfTheWrite", 16 * 1024}),
                         [](const auto& test) { return std::string(test.param.name); });

// A back-up document written in parts that the disk cannot take: refused
// by name, and the older back-up of that name is still whole, with no part
// of the new one left beside it.
TEST_P(FullDiskWriteTest, ABackupWrittenInPartsThatDoesNotFitKeepsTheOlderOne) {
  tvl_testing::TempDir store;
  // A document of several parts, larger than the whole file system.
  auto db = open_with_long_history(store);
  ASSERT_TRUE(db);
  const auto path = fs_->path() / "tavrel-safety-1.json";
  const std::string older = R"({"version": "3.0"})";
  ASSERT_TRUE(write_backup_file(path, older).has_value());

  fs_->fill(GetParam().free_bytes);
  auto written = db->backup_to_file({.include_clipboard = true}, path);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, DbError::Kind::File) << "told apart from a store that cannot be read";
  EXPECT_THAT(written.error().text(), HasSubstr(kNoSpace));
  EXPECT_EQ(tvl_testing::read_file(path), older);
  for (const auto& entry : std::filesystem::directory_iterator(fs_->path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

// A restore that the disk cannot take: refused by name, with the library,
// the history and its search as they were, then and after a restart.
TEST_P(FullDiskWriteTest, ARestoreThatDoesNotFitChangesNothing) {
  // The document, larger than the whole file system, made elsewhere.
  std::string document;
  {
    tvl_testing::TempDir elsewhere;
    auto source = open_with_long_history(elsewhere);
    ASSERT_TRUE(source);
    auto made = source->backup();
    ASSERT_TRUE(made.has_value()) << made.error().text();
    document = std::move(*made);
  }
  std::map<std::string, std::string> stored;
  {
    auto db = Database::open(store_dir());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    ASSERT_TRUE((*db)->create_root_group().has_value());
    auto kept = ClipboardItem::make("kept", tvl_models::ClipboardItemType::kText, "kept words");
    ASSERT_TRUE((*db)->insert_clipboard_item(kept).has_value());
    ASSERT_TRUE((*db)->flush());
    stored = everything_in(**db);

    fs_->fill(GetParam().free_bytes);
    // The document lent, and handed over, which the restore frees before
    // its write commits.
    for (const bool handed_over : {false, true}) {
      SCOPED_TRACE(handed_over ? "handed over" : "lent");
      std::string copy = document;
      auto restored = handed_over ? (*db)->restore(std::move(copy)) : (*db)->restore(copy);
      ASSERT_FALSE(restored.has_value());
      EXPECT_THAT(restored.error().text(), HasSubstr(kNoSpace));
      auto found = (*db)->search_clipboard_history("kept", 10, 0);
      ASSERT_TRUE(found.has_value()) << found.error().text();
      ASSERT_EQ(found->size(), 1u);
      EXPECT_EQ((*found)[0].id, "kept");
      auto count = (*db)->get_clipboard_count(std::nullopt, false, std::nullopt);
      ASSERT_TRUE(count.has_value());
      EXPECT_EQ(*count, 1u);
      EXPECT_EQ(everything_in(**db), stored);
    }
  }
  auto reopened = Database::open(store_dir());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  EXPECT_EQ(everything_in(**reopened), stored);
}

TEST_F(FullDiskTest, ANewStoreOnAFullDiskIsRefusedByName) {
  fs_->fill();
  auto db = Database::open(store_dir());
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().text(), HasSubstr(kNoSpace));
}

}  // namespace
}  // namespace tvl_db

namespace tvl_db {
namespace {

// A pulled snippet is stored with its sync state in one batch: when the
// disk cannot take the batch, neither the snippet nor its state changes, so
// the state never claims a content the library does not hold.
TEST_F(FullDiskTest, APulledSnippetThatDoesNotFitLeavesSnippetAndStateAsTheyWere) {
  Snippet before;
  File before_file;
  const PersonalGistState old_state{"", 1, "old checksum", "old cloud checksum"};
  {
    auto db = Database::open(store_dir());
    ASSERT_TRUE(db.has_value()) << db.error().text();
    auto root = (*db)->create_root_group();
    ASSERT_TRUE(root.has_value()) << root.error().text();
    auto made = (*db)->create_snippet(
        *root, R"({"description":"Mail","public":false,"files":[{"filename":"a.txt",)"
               R"("content":"local text","env":"plain","abbr":"ml"}]})");
    ASSERT_TRUE(made.has_value()) << made.error().text();
    before = (*db)->get_snippet_raw(made->key).value().value();
    before_file = (*db)->get_file(before.files[0]).value().value();
    auto state = old_state;
    state.snippet_id = before.key;
    ASSERT_TRUE((*db)->put_personal_gist_state(state));
    ASSERT_TRUE((*db)->flush());

    fs_->fill(0);
    Snippet pulled = before;
    pulled.description = "Mail from the cloud";
    File pulled_file = before_file;
    pulled_file.content = std::string(256 * 1024, 'r');
    auto applied = (*db)->apply_personal_snippet(pulled, {pulled_file},
                                                 {before.key, 2, "new checksum", "new"});
    ASSERT_FALSE(applied.has_value());
    EXPECT_THAT(applied.error().text(), HasSubstr(kNoSpace));
  }
  auto reopened = Database::open(store_dir());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  EXPECT_EQ((*reopened)->get_snippet_raw(before.key).value(), before);
  EXPECT_EQ((*reopened)->get_file(before_file.key).value(), before_file);
  auto state = (*reopened)->get_personal_gist_state(before.key).value();
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->checksum, "old checksum");
  EXPECT_EQ(state->cloud_version, 1);
}

}  // namespace
}  // namespace tvl_db
