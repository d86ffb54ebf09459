// When a run ends, nothing it started lives on: not a background job, nor
// one that left the process group or the session, nor a daemon, whether
// the run ends by itself, by its time limit, or with the program. And the
// program's own other children are left alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "code_test_support.h"
#include "tavrel_lib/code/executor.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ex = tavrel_lib::code::executor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A shell line that waits until `file` names the escaped process, so that
// the run ends only once that process is up.
std::string await(const fs::path& file) { return "while [ ! -s '" + file.string() + "' ]; do sleep 0.01; done"; }

// A process that starts, writes its pid to `file` and sleeps, reached from
// the shell through `launch` ("setsid", "nohup", …; empty for none).
std::string escapee(const std::string& launch, const fs::path& file) {
  return launch + (launch.empty() ? "" : " ") + "sh -c 'echo $$ > \"" + file.string() + "\"; exec sleep 1000'";
}

TEST(RunEnd, NothingARunStartedOutlivesItsAnswer) {
  tvl_testing::TempDir dir;
  // A child of the program's own, which the runs must not reap.
  tvl_testing::ChildProcess sibling({"sleep", "60"});
  const fs::path pid_file = dir / "pid";
  const std::string file = pid_file.string();
  const std::string quiet = " >/dev/null 2>&1 </dev/null";
  struct Case {
    std::string name;
    std::function<std::expected<std::string, tavrel_lib::code::CodeError>()> run;
    std::string answer;  // the output, or the error's display
  };
  const std::vector<Case> cases = {
      {"same group, its output elsewhere",
       [&] { return ex::run_shell(escapee("", pid_file) + quiet + " & " + await(pid_file) + "; echo OK"); }, "OK"},
      {"same group, holding the output",
       [&] { return ex::run_shell(escapee("", pid_file) + " & " + await(pid_file) + "; echo OK"); }, "OK"},
      {"setsid",
       [&] { return ex::run_shell(escapee("setsid", pid_file) + quiet + " & " + await(pid_file) + "; echo OK"); },
       "OK"},
      {"double fork",
       [&] { return ex::run_shell("( " + escapee("", pid_file) + quiet + " & ); " + await(pid_file) + "; echo OK"); },
       "OK"},
      {"nohup",
       [&] { return ex::run_shell(escapee("nohup", pid_file) + quiet + " & " + await(pid_file) + "; echo OK"); },
       "OK"},
      {"a daemonising interpreter",
       [&] {
         return ex::run_python(
             "import os, time\n"
             "if os.fork() == 0:\n"
             "    os.setsid()\n"
             "    if os.fork() == 0:\n"
             "        for fd in (0, 1, 2): os.close(fd)\n"
             "        open('" + file + "', 'w').write(str(os.getpid()))\n"
             "        time.sleep(1000)\n"
             "    os._exit(0)\n"
             "while not os.path.exists('" + file + "') or not open('" + file + "').read(): time.sleep(0.01)\n"
             "print('OK')\n");
       },
       "OK"},
      {"a run cut off by its time limit",
       [&] {
         return ex::run_shell(escapee("setsid", pid_file) + quiet + " & " + await(pid_file) + "; sleep 100",
                              {.timeout = 1000ms});
       },
       "Execution timeout"},
      {"a failing run",
       [&] { return ex::run_shell(escapee("setsid", pid_file) + quiet + " & " + await(pid_file) + "; exit 3"); },
       "Execution error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    const auto started = Clock::now();
    const auto result = c.run();
    EXPECT_EQ(result ? *result : result.error().display(), c.answer);
    EXPECT_LT(Clock::now() - started, 10s) << "the answer waited for what the run left behind";
    const pid_t escaped = read_pid(pid_file);
    ASSERT_GT(escaped, 0);
    EXPECT_FALSE(alive(escaped)) << "the run's process " << escaped << " is still there after the answer";
    if (alive(escaped)) ::kill(escaped, SIGKILL);
  }
  EXPECT_TRUE(sibling.running());
  sibling.signal(SIGTERM);
  EXPECT_EQ(sibling.wait_for(10s), 128 + SIGTERM) << "a run reaped the program's own child";
}

// The program killed in the middle of a run: what the run started goes too.
TEST(RunEnd, TheProgramsDeathEndsItsRun) {
  tvl_testing::TempDir dir;
  const fs::path pid_file = dir / "pid";
  // The program is a fork of this test that runs the snippet; the test has
  // no other thread, so the fork may go on as a program.
  ASSERT_EQ(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()), 1);
  const pid_t program = ::fork();
  if (program == 0) {
    (void)ex::run_shell(escapee("setsid", pid_file) + " >/dev/null 2>&1 </dev/null & sleep 1000");
    ::_exit(0);
  }
  ASSERT_TRUE(tvl_testing::eventually([&] { return read_pid(pid_file) > 0; }));
  const pid_t escaped = read_pid(pid_file);
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  EXPECT_TRUE(tvl_testing::eventually([&] { return !alive(escaped); }, 10s));
  if (alive(escaped)) ::kill(escaped, SIGKILL);
}

// Two runs at once: the first one's time limit ends it then, not when the
// second one, whose supervisor began while the first was running, ends.
TEST(RunEnd, ARunIsNotHeldByAnotherBesideIt) {
  const auto at = Clock::now();
  auto first = std::async(std::launch::async, [] { return ex::run_shell("sleep 100", {.timeout = 1000ms}); });
  std::this_thread::sleep_for(200ms);
  auto second = std::async(std::launch::async, [] { return ex::run_shell("sleep 4; echo second"); });
  const auto cut = first.get();
  EXPECT_LT(Clock::now() - at, 3s) << "the first run waited for the second";
  EXPECT_EQ(cut ? *cut : cut.error().display(), "Execution timeout");
  EXPECT_EQ(second.get().value_or("failed"), "second");
}

}  // namespace
