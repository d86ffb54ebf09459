// A child fed on its standard input: the input arrives whole while its
// outputs are drained, a child that stops reading is ended without a
// broken pipe reaching this process, the time limit counts, and a child
// left running ends with its handle, reaped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tavrel_lib/code/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace ex = tavrel_lib::code::executor;
using Stage = ex::RunFailure::Stage;
using namespace std::chrono_literals;

ex::ChildSpec shell(std::string line) { return ex::ChildSpec{.program = "/bin/sh", .args = {"-c", std::move(line)}}; }

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The state letter of /proc/<pid>/stat ("Z" for a zombie); empty when gone.
std::string state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? "" : text.substr(paren + 2, 1);
}

TEST(RunWithInput, FeedsTheInputWhileDrainingTheOutputs) {
  const std::string big(4 << 20, 'x');
  struct Case {
    const char* name;
    std::string line;
    std::string input;
    std::size_t out_size;
    std::string err;
  };
  const Case cases[] = {
      {"echo", "cat", "{\"method\":\"run\"}", 16, ""},
      // Writes far more than a pipe holds before it reads a byte: stuck
      // for good if nobody reads its output meanwhile.
      {"output first", "head -c 200000 /dev/zero; cat >/dev/null", big, 200000, ""},
      {"error first", "head -c 200000 /dev/zero >&2; cat", "abc", 3, std::string(200000, '\0')},
      {"no input", "cat", "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto ran = ex::run_with_input(shell(c.line), c.input, 10s);
    ASSERT_TRUE(ran) << c.name;
    EXPECT_TRUE(ran->success) << c.name;
    EXPECT_EQ(ran->out.size(), c.out_size) << c.name;
    EXPECT_EQ(ran->err, c.err) << c.name;
  }
}

TEST(RunWithInput, AChildThatStopsReadingIsEndedWithTheWritesError) {
  // Gone at once with 4 MiB still to go: the write meets a closed pipe,
  // which must neither signal this process nor hang the run.
  const std::string big(4 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  const auto ran = ex::run_with_input(shell("exit 0"), big, 10s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().stage, Stage::Input);
  EXPECT_EQ(ran.error().error, EPIPE);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RunWithInput, TheLimitEndsAChildAndEverythingItStarted) {
  tvl_testing::TempDir dir;
  const auto pid_file = dir / "pid";
  const auto ran =
      ex::run_with_input(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; wait"), "", 500ms);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().stage, Stage::Timeout);
  std::ifstream in(pid_file);
  pid_t background = 0;
  in >> background;
  ASSERT_GT(background, 0);
  EXPECT_TRUE(gone(background));
}

TEST(RunWithInput, RunsInItsFolderWithItsEnvironment) {
  tvl_testing::TempDir dir;
  auto spec = shell("pwd; printf %s \"$TAVREL_BACKEND_PORT\"");
  spec.cwd = dir.path().string();
  spec.env = {"TAVREL_BACKEND_PORT=4711"};
  const auto ran = ex::run_with_input(spec, "", 10s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, dir.path().string() + "\n4711");

  spec.cwd = (dir / "missing").string();
  const auto missing = ex::run_with_input(spec, "", 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().stage, Stage::Start);
  EXPECT_EQ(missing.error().error, ENOENT);
}

TEST(SupervisedChild, EndsWithItsHandleAndLeavesNoZombie) {
  pid_t pid = 0;
  {
    auto child = ex::SupervisedChild::start({.program = "/bin/sleep", .args = {"60"}});
    ASSERT_TRUE(child);
    pid = child->pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(child->exited());
    EXPECT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid)) << state_of(pid);

  auto quick = ex::SupervisedChild::start({.program = "/bin/true"});
  ASSERT_TRUE(quick);
  EXPECT_TRUE(tvl_testing::eventually([&] { return quick->exited(); }));
  const auto status = quick->end();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
