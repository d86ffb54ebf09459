// Restarting replaces the process with a new start of the same program, with
// the same arguments and none of the old descriptors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

TEST(AppRestart, StartsTheSameProgramAgainWithoutTheOldDescriptors) {
  tvl_testing::TempDir dir;
  const auto out = dir / "probe.out";
  tvl_testing::ChildProcess probe({RESTART_PROBE, (dir / "mark").string(), "again"},
                                  {.env = {}, .output_file = out.string()});
  EXPECT_EQ(probe.wait_for(std::chrono::seconds(20)), 0);
  const std::string text = tvl_testing::read_file(out);
  const auto pid = std::to_string(probe.pid());
  EXPECT_THAT(text, testing::HasSubstr("first pid=" + pid + "\n"));
  EXPECT_THAT(text, testing::HasSubstr("second pid=" + pid + " args=3 fd closed\n"));
}

}  // namespace
