// The log file is rotated once, at start-up, when it is above the limit.
#include <gtest/gtest.h>

#include <fstream>

#include "tavrel_lib/app/log_rotation.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::app::log_rotation {
namespace {

// 2025-01-31 09:05:00 UTC
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1738314300));

void write_bytes(const std::filesystem::path& path, std::size_t n) {
  std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

TEST(LogRotation, KeepsAFileAtTheLimitAndRotatesOneByteMore) {
  tvl_testing::TempDir dir;
  write_bytes(dir / "tavrel.log", kMaxLogBytes);
  EXPECT_FALSE(rotate_at_start(dir.path(), "tavrel", kNow));
  EXPECT_EQ(std::filesystem::file_size(dir / "tavrel.log"), kMaxLogBytes);

  write_bytes(dir / "tavrel.log", kMaxLogBytes + 1);
  const auto rotated = rotate_at_start(dir.path(), "tavrel", kNow);
  ASSERT_TRUE(rotated);
  EXPECT_EQ(*rotated, dir / "tavrel_2025-01-31_09-05-00.log");
  EXPECT_EQ(std::filesystem::file_size(*rotated), kMaxLogBytes + 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "tavrel.log"));
}

TEST(LogRotation, AnEarlierFileOfTheSameNameIsKeptAsBak) {
  tvl_testing::TempDir dir;
  std::ofstream(dir / "tavrel_2025-01-31_09-05-00.log") << "older";
  write_bytes(dir / "tavrel.log", 11);
  ASSERT_TRUE(rotate_at_start(dir.path(), "tavrel", kNow, 10));
  EXPECT_EQ(tvl_testing::read_file(dir / "tavrel_2025-01-31_09-05-00.log.bak"), "older");
  EXPECT_EQ(std::filesystem::file_size(dir / "tavrel_2025-01-31_09-05-00.log"), 11u);
}

TEST(LogRotation, NoFileNothingToDo) {
  tvl_testing::TempDir dir;
  EXPECT_FALSE(rotate_at_start(dir.path(), "tavrel", kNow));
}

}  // namespace
}  // namespace tavrel_lib::app::log_rotation
