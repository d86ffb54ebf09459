// The log file on a disk with no room left: logging goes on, on standard
// error, with one notice naming the cause, and no line is lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "orvane_utils/log.h"
#include "tvl_testing/small_file_system.h"

namespace orvane_utils::log {
namespace {

using testing::HasSubstr;

TEST(LogOnAFullDisk, LinesTheFileCannotTakeGoToStandardError) {
  auto fs = tvl_testing::SmallFileSystem::mount(64 * 1024);
  if (!fs) GTEST_SKIP() << "no small file system to fill here: " << fs.error();
  LogPluginOptions options;
  options.file_name = "tavrel";
  options.log_dir = (*fs)->path() / "logs";
  options.stdout_output = false;
  // Opening the file takes no room; its first line does.
  (*fs)->fill();
  ASSERT_FALSE(install(options).has_value());

  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) info("test", "line {}", i);
  shutdown();
  const std::string err = testing::internal::GetCapturedStderr();

  const auto file = options.log_dir / "tavrel.log";
  EXPECT_THAT(err, HasSubstr("[WARN][orvane_utils::log] [Log] cannot write the log file: "));
  EXPECT_THAT(
      err, HasSubstr(file.string() + ": No space left on device; logging to standard error only"));
  for (int i = 0; i < 3; ++i)
    EXPECT_THAT(err, HasSubstr("[INFO][test] line " + std::to_string(i))) << i;
}

}  // namespace
}  // namespace orvane_utils::log
