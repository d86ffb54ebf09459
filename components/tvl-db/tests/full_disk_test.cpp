// The store on a file system with no room left: a write that does not fit
// is refused with the system's own words for it, and what was stored
// before is all there when the store is opened again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tvl_db/database.h"
#include "tvl_testing/small_file_system.h"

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
  auto all = (*reopened)->scan_prefix("");
  ASSERT_TRUE(all.has_value()) << all.error().text();
  const std::map<std::string, std::string> found(all->begin(), all->end());
  EXPECT_EQ(found, stored);

  // With room again the same store takes the write.
  fs_->empty();
  ASSERT_TRUE((*reopened)->put("new", std::string(256 * 1024, 'z')));
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskWriteTest,
                         testing::Values(FullDisk{"NoRoomAtAll", 0},
                                         FullDisk{"RoomForPartOfTheWrite", 16 * 1024}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(FullDiskTest, ANewStoreOnAFullDiskIsRefusedByName) {
  fs_->fill();
  auto db = Database::open(store_dir());
  ASSERT_FALSE(db.has_value());
  EXPECT_THAT(db.error().text(), HasSubstr(kNoSpace));
}

}  // namespace
}  // namespace tvl_db
