#include "orvane_utils/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace orvane_utils::log {
namespace {

using tvl_testing::read_file;

class LogTest : public testing::Test {
 protected:
  void TearDown() override { shutdown(); }
  tvl_testing::TempDir dir_;
};

TEST(LogFormat, LineLayoutAndMicrosecondsAreCutNotRounded) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace std::chrono;
  // 2025-03-04 05:06:07.0890129 UTC: the seventh digit must not carry.
  const auto when = sys_days{year{2025} / 3 / 4} + hours(5) + minutes(6) + seconds(7) +
                    duration_cast<system_clock::duration>(nanoseconds(89'012'900));
  EXPECT_EQ(format_record(Level::Info, "tavrel_lib", "[Setup] Starting application setup...",
                          time_point_cast<system_clock::duration>(when)),
            "[2025-03-04 05:06:07.089012][INFO][tavrel_lib] [Setup] Starting application setup...");
}

TEST(LogFormat, LevelNamesAndNumbers) {
  const struct {
    Level level;
    std::string_view name;
    int number;
  } cases[] = {{Level::Error, "ERROR", 5}, {Level::Warn, "WARN", 4}, {Level::Info, "INFO", 3},
               {Level::Debug, "DEBUG", 2}, {Level::Trace, "TRACE", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(level_name(c.level), c.name);
    EXPECT_EQ(level_number(c.level), c.number);
  }
}

TEST_F(LogTest, WritesFileAndHonoursDefaultAndTargetLevels) {
  LogPluginOptions options;
  options.file_name = "tavrel";
  options.log_dir = dir_ / "logs";
  options.stdout_output = false;
  options.target_levels = {{"tvl_db", Level::Info}, {"tvl_db::search", Level::Debug}};
  options.level = Level::Warn;
  ASSERT_FALSE(install(options).has_value());

  const struct {
    Level level;
    std::string_view target;
    bool written;
  } cases[] = {
      {Level::Info, "tavrel_lib", false},            // below the default
      {Level::Warn, "tavrel_lib", true},             // at the default
      {Level::Info, "tvl_db", true},                 // exact target
      {Level::Debug, "tvl_db::config", false},       // prefix tvl_db holds Info
      {Level::Debug, "tvl_db::search::index", true}, // longest prefix wins
      {Level::Info, "tvl_dbx", false},               // not a "::" prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.written) << c.target;
    log(c.level, c.target, "[T] {}", level_name(c.level));
  }
  shutdown();
  const std::string text = read_file(dir_ / "logs" / "tavrel.log");
  for (const auto& c : cases) {
    const std::string line =
        fmt::format("[{}][{}] [T] {}\n", level_name(c.level), c.target, level_name(c.level));
    EXPECT_EQ(text.find(line) != std::string::npos, c.written) << c.target;
  }
}

TEST_F(LogTest, ListenerSeesEveryLineFromManyThreads) {
  std::atomic<int> lines{0};
  LogPluginOptions options;
  options.stdout_output = false;
  options.file_name = "t";
  options.log_dir = dir_.path();
  options.line_listener = [&](std::string_view line, Level level) {
    EXPECT_EQ(level, Level::Info);
    EXPECT_NE(line.find("[INFO][worker] [W] "), std::string_view::npos);
    ++lines;
  };
  ASSERT_FALSE(install(options).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) info("worker", "[W] {} {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(lines.load(), 400);
  shutdown();
  // Lines of different threads never interleave within a line.
  std::istringstream in(read_file(dir_ / "t.log"));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    EXPECT_EQ(line.rfind("[", 0), 0u);
    EXPECT_NE(line.find("[INFO][worker] [W] "), std::string::npos) << line;
  }
  EXPECT_EQ(count, 400);
}

// A test's capture may end while a thread it does not own still logs (a
// worker that outlives its test body by a moment): the capture's end leaves
// that write nothing freed to write into.
TEST(LogCaptureEnd, AWriteStillRunningOnAnotherThreadOutlivesTheCapture) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) info("worker", "[W] {}", std::string(64, 'w'));
  });
  for (int i = 0; i < 300; ++i) {
    tvl_testing::LogCapture log;
    while (log.lines().empty()) std::this_thread::yield();
  }
  stop.store(true);
  writer.join();
}

TEST_F(LogTest, UnopenableFileIsAnErrorAndNothingIsInstalled) {
  LogPluginOptions options;
  options.stdout_output = false;
  options.file_name = "x";
  options.log_dir = "/proc/tavrel-no-such-dir";
  EXPECT_TRUE(install(options).has_value());
  EXPECT_FALSE(enabled(Level::Error, "any"));
}

}  // namespace
}  // namespace orvane_utils::log
