// The crash log, written by real crashing processes: a worker thread's
// uncaught exception and a fault, each appending its block before the
// handler that was there before runs.
#include "tavrel_lib/logs/panic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "tavrel_lib/logs/log_folder.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::logs {
namespace {

using testing::HasSubstr;

const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

struct Crash {
  std::string how;
  std::string previous;  // "own" or "standard"
  int installs;
  int exit_code;
  std::string location;  // a regular expression
  std::string message;   // a regular expression
  std::string stderr_holds;
};

struct Outcome {
  std::optional<int> code;
  std::string panic_log;
  std::string output;
};

Outcome run_crash(const tvl_testing::TempDir& dir, const Crash& c) {
  const auto out = dir / "probe.out";
  tvl_testing::ChildProcess probe({LOGS_PROBE, "crash", (dir / "logs").string(), std::to_string(c.installs),
                                   c.previous, c.how},
                                  {.output_file = out.string()});
  Outcome outcome;
  outcome.code = probe.wait_for(std::chrono::seconds(30));
  outcome.panic_log = tvl_testing::read_file(dir / "logs" / "panic.log");
  outcome.output = tvl_testing::read_file(out);
  return outcome;
}

// The blocks of a crash log, each without its leading "\n=== PANIC at ".
std::vector<std::string> blocks_in(const std::string& text) {
  const std::string marker = "\n=== PANIC at ";
  std::vector<std::string> blocks;
  for (auto at = text.find(marker); at != std::string::npos;) {
    const auto next = text.find(marker, at + 1);
    blocks.push_back(text.substr(at + marker.size(), next == std::string::npos ? std::string::npos : next - at - marker.size()));
    at = next;
  }
  return blocks;
}

TEST(PanicLog, EachCrashAppendsItsBlockThenThePreviousHandlerRuns) {
  const Crash crashes[] = {
      {"throw", "own", 1, 4, "unknown:0:0", "boom\nsecond line", "previous handler: terminate"},
      {"throw-int", "own", 1, 4, "unknown:0:0", "Unknown panic message", "previous handler: terminate"},
      {"throw-located", "own", 1, 4, ".*logs_probe\\.cpp:[0-9]+:[0-9]+", "check failed",
       "previous handler: terminate"},
      {"segv", "own", 1, 3, "unknown:0:0", "Fatal signal SIGSEGV \\(invalid memory access\\) at address 0x10",
       "previous handler: signal"},
      // The standard terminate handler reports and aborts; the abort is
      // part of the same crash and adds no block of its own.
      {"throw", "standard", 1, 128 + SIGABRT, "unknown:0:0", "boom\nsecond line",
       "terminate called after throwing an instance of 'std::runtime_error'"},
      // Installed twice: two handlers stacked, two blocks.
      {"throw", "own", 2, 4, "unknown:0:0", "boom\nsecond line", "previous handler: terminate"},
      {"segv", "own", 2, 3, "unknown:0:0", "Fatal signal SIGSEGV.*", "previous handler: signal"},
  };
  for (const auto& c : crashes) {
    SCOPED_TRACE(c.how + " over the " + c.previous + " handler, installed " + std::to_string(c.installs) + "x");
    tvl_testing::TempDir dir;
    const auto outcome = run_crash(dir, c);
    EXPECT_EQ(outcome.code, c.exit_code) << outcome.output;
    EXPECT_THAT(outcome.output, HasSubstr(c.stderr_holds));
    EXPECT_TRUE(outcome.panic_log.starts_with("\n=== PANIC at ")) << outcome.panic_log;
    const auto blocks = blocks_in(outcome.panic_log);
    EXPECT_EQ(blocks.size(), static_cast<std::size_t>(c.installs)) << outcome.panic_log;
    // Every block whole: header, location, message, then its frames, one a line.
    const std::regex header(kStamp + " ===\nLocation: " + c.location + "\nMessage: " + c.message);
    for (const auto& block : blocks) {
      const auto frames_at = block.find("\nBacktrace:\n");
      ASSERT_NE(frames_at, std::string::npos) << block;
      EXPECT_TRUE(std::regex_match(block.substr(0, frames_at), header)) << block;
      const std::string frames = block.substr(frames_at + 12);
      EXPECT_GT(std::count(frames.begin(), frames.end(), '\n'), 1) << block;
      EXPECT_TRUE(frames.ends_with("\n") && !frames.starts_with("\n")) << block;
    }
  }
}

// A program that runs across a change of the local offset (daylight saving
// starting) stamps its crash in the local time of the crash, not of the
// start. The zone: UTC, then five hours east from three seconds after the
// probe starts, for a month (a shorter summer time, ending within a day of
// its start, would fall between two of the days a zone's rules are read
// on, which no zone's does); the probe faults six seconds after it started.
TEST(PanicLog, SignalBlockStampFollowsAnOffsetChangeAfterTheStart) {
  tvl_testing::TempDir dir;
  const std::time_t started = std::time(nullptr);
  const std::time_t change = started + 3;
  std::tm at{};
  gmtime_r(&change, &at);
  const std::string zone = fmt::format("UTC0EAST-5,{}/{:02}:{:02}:{:02},{}/00:00:00", at.tm_yday, at.tm_hour,
                                       at.tm_min, at.tm_sec, (at.tm_yday + 30) % 365);
  const auto out = dir / "probe.out";
  tvl_testing::ChildProcess probe({LOGS_PROBE, "crash", (dir / "logs").string(), "1", "own", "segv-later"},
                                  {.env = {"TZ=" + zone}, .output_file = out.string()});
  EXPECT_EQ(probe.wait_for(std::chrono::seconds(30)), 3) << tvl_testing::read_file(out);
  const std::time_t ended = std::time(nullptr);

  const auto blocks = blocks_in(tvl_testing::read_file(dir / "logs" / "panic.log"));
  ASSERT_EQ(blocks.size(), 1u);
  std::tm stamp{};
  ASSERT_NE(strptime(blocks[0].c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr) << blocks[0];
  const std::time_t crashed = timegm(&stamp) - 5 * 3600;
  EXPECT_GE(crashed, change) << blocks[0];
  EXPECT_LE(crashed, ended) << blocks[0];
}

// A crash log that cannot be written costs the crash nothing: the earlier
// handler still reports it. The pages' reports fail with the system's text.
TEST(PanicLog, UnwritableLogStillReachesThePreviousHandler) {
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir / "logs" / "panic.log");
  for (const std::string how : {"segv", "throw"}) {
    const auto outcome = run_crash(dir, {how, "own", 1, how == "segv" ? 3 : 4, "", "", ""});
    EXPECT_EQ(outcome.code, how == "segv" ? 3 : 4) << outcome.output;
    EXPECT_THAT(outcome.output, HasSubstr("previous handler"));
  }
  const auto written = write_frontend_error(dir / "logs", "TypeError: x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory");
}

TEST(FrontendError, LongReportKeepsItsFirst64KiBOfWholeCharacters) {
  tvl_testing::TempDir dir;
  // 1 MB of two-byte characters after one ASCII byte: the limit falls in
  // the middle of a character, which is left out whole.
  const std::string report = "x" + [] {
    std::string s;
    for (int i = 0; i < 500'000; ++i) s += "\xc3\xa9";
    return s;
  }();
  ASSERT_TRUE(write_frontend_error(dir.path(), report));
  const std::string text = tvl_testing::read_file(dir / "panic.log");
  const auto body = text.find(" ===\n") + 5;
  ASSERT_EQ(text.back(), '\n');
  const std::string kept = text.substr(body, text.size() - 1 - body);
  EXPECT_EQ(kept.size(), kFrontendErrorLimit - 1);
  EXPECT_EQ(kept, report.substr(0, kFrontendErrorLimit - 1));

  // Exactly at the limit nothing is cut.
  tvl_testing::TempDir other;
  const std::string exact(kFrontendErrorLimit, 'a');
  ASSERT_TRUE(write_frontend_error(other.path(), exact));
  EXPECT_THAT(tvl_testing::read_file(other / "panic.log"), HasSubstr(" ===\n" + exact + "\n"));
}

TEST(PanicLog, FolderIsFixedByTheFirstInstallation) {
  tvl_testing::TempDir dir;
  EXPECT_EQ(panic_log_dir(), "logs");
  setup_panic_hook(dir / "first");
  setup_panic_hook(dir / "second");
  EXPECT_EQ(panic_log_dir(), dir / "first");
  // Appending re-creates a folder removed while the program runs.
  ASSERT_TRUE(append_to_panic_log(panic_log_dir(), "\nblock\n"));
  std::filesystem::remove_all(dir / "first");
  ASSERT_TRUE(append_to_panic_log(panic_log_dir(), "\nagain\n"));
  EXPECT_EQ(tvl_testing::read_file(dir / "first" / "panic.log"), "\nagain\n");
}

}  // namespace
}  // namespace tavrel_lib::logs
