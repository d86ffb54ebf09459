// Removing stale log files from the log folder, beside a log sink that
// writes into one of them.
#include "tavrel_lib/logs/retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "orvane_utils/log.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::logs::retention {
namespace {

using namespace std::chrono_literals;
using testing::EndsWith;
using testing::UnorderedElementsAre;

void make(const std::filesystem::path& path, std::filesystem::file_time_type::duration age) {
  std::ofstream(path) << "x";
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(LogRetention, RemovesOnlyLogFilesIdleLongerThanTheMaximumAge) {
  tvl_testing::TempDir dir;
  tvl_testing::TempDir elsewhere;
  tvl_testing::LogCapture sink(orvane_utils::log::Level::Info, dir.path());
  make(dir / "a.log", 31min);
  make(dir / "b.log", 29min);
  make(dir / "c.txt", 24h);
  std::filesystem::create_directory(dir / "old.log");
  std::filesystem::last_write_time(dir / "old.log", std::filesystem::file_time_type::clock::now() - 24h);
  make(dir / "app.LOG", 24h);
  make(dir / "app.log.1", 24h);
  make(dir / ".log", 24h);
  make(dir / "tavrel_2020-01-01_00-00-00.log.bak", 24h);
  make(elsewhere / "target.log", 24h);
  std::filesystem::create_symlink(elsewhere / "target.log", dir / "x.log");
  // The file the sink holds open, idle for a day: kept, and still the one
  // its lines go to.
  std::filesystem::last_write_time(dir / "tavrel.log", std::filesystem::file_time_type::clock::now() - 24h);

  EXPECT_EQ(cleanup_dir(dir.path(), kMaxAge), 2u);
  EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre("b.log", "c.txt", "old.log", "app.LOG", "app.log.1", ".log",
                                                         "tavrel_2020-01-01_00-00-00.log.bak", "tavrel.log"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "target.log"));
  const auto quoted = [](const std::filesystem::path& p) { return "\"" + p.string() + "\""; };
  auto lines = sink.with("[INFO][orvane_utils::log::retention] [LogRetention] ");
  ASSERT_EQ(lines.size(), 3u);
  // The removals in listing order, then the summary.
  EXPECT_THAT(std::vector(lines.begin(), lines.end() - 1),
              UnorderedElementsAre(EndsWith("Removed stale log: " + quoted(dir / "a.log")),
                                   EndsWith("Removed stale log: " + quoted(dir / "x.log"))));
  EXPECT_THAT(lines.back(), EndsWith("Removed 2 stale log(s) from " + quoted(dir.path())));

  // The sink's file stayed in place: what is logged next is found there.
  orvane_utils::log::info("tavrel_lib", "still here");
  std::ifstream in(dir / "tavrel.log");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, testing::HasSubstr("still here"));
}

TEST(LogRetention, QuietPassesAndTheExactCutOff) {
  tvl_testing::TempDir dir;
  tvl_testing::LogCapture sink(orvane_utils::log::Level::Info, dir.path());
  // Nothing stale, a missing folder: 0 and no line.
  make(dir / "fresh.log", 1min);
  EXPECT_EQ(cleanup_dir(dir.path(), kMaxAge), 0u);
  EXPECT_EQ(cleanup_dir(dir / "missing", kMaxAge), 0u);
  // Modified exactly at the cut-off: not stale; a nanosecond before it: stale.
  const auto now = std::chrono::system_clock::now();
  const auto at = [&](std::chrono::nanoseconds before_cut_off) {
    return std::filesystem::file_time_type::clock::from_sys(now - kMaxAge - before_cut_off);
  };
  std::ofstream(dir / "edge.log") << "x";
  std::filesystem::last_write_time(dir / "edge.log", at(0ns));
  EXPECT_EQ(cleanup_dir(dir.path(), kMaxAge, now), 0u);
  std::filesystem::last_write_time(dir / "edge.log", at(1ns));
  EXPECT_EQ(cleanup_dir(dir.path(), kMaxAge, now), 1u);
  // A maximum age reaching back before 1970 removes nothing of today.
  make(dir / "today.log", 1h);
  EXPECT_EQ(cleanup_dir(dir.path(), std::chrono::hours(24 * 365 * 80)), 0u);
  EXPECT_EQ(sink.lines().size(), 2u);
}

TEST(LogRetention, BelowInfoFilesGoWithoutALine) {
  tvl_testing::TempDir dir;
  tvl_testing::LogCapture sink(orvane_utils::log::Level::Warn, dir.path());
  make(dir / "a.log", 1h);
  EXPECT_EQ(cleanup_dir(dir.path(), kMaxAge), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.log"));
  EXPECT_THAT(sink.lines(), testing::IsEmpty());
}

// The passes repeat after each interval, and ending them does not wait for
// the next one: the program's exit must not hang on a sleeping thread.
TEST(LogRetention, PeriodicPassesRunUntilTheyAreEnded) {
  tvl_testing::TempDir dir;
  {
    PeriodicCleanup passes({dir.path()}, kMaxAge, 20ms);
    make(dir / "a.log", 1h);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::exists(dir / "a.log") && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "a.log"));
  }
  make(dir / "b.log", 1h);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(std::filesystem::exists(dir / "b.log")) << "a pass after the end";

  const auto start = std::chrono::steady_clock::now();
  { PeriodicCleanup hourly({dir.path()}, kMaxAge, 1h); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tavrel_lib::logs::retention
