// The quit handlers, each case in a child process of its own (they are
// process-wide): a quit signal, taken by whichever thread, ends the main
// loop with 0; a second one while the exit runs ends the process at once.
#include "shell/quit_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "shell/app.h"
#include "shell/backend.h"

namespace shell {
namespace {

class QuitSignalsTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The signal reaches a thread that blocks nothing while the main thread,
// like the threads of the program's own runtime, blocks it.
TEST_P(QuitSignalsTest, ASignalOnAnyThreadEndsTheLoopWithZero) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        install_quit_signal_handlers();
        App app(make_headless_backend(), tvl_runtime::global());
        QuitOnSignals quit(app);
        sigset_t quit_set;
        sigemptyset(&quit_set);
        sigaddset(&quit_set, sig);
        pthread_sigmask(SIG_BLOCK, &quit_set, nullptr);
        std::thread other([] {
          sigset_t none;
          sigemptyset(&none);
          pthread_sigmask(SIG_SETMASK, &none, nullptr);
          ::pause();
        });
        other.detach();  // the child process ends with it still parked
        app.run_on_main_thread([sig] { ::kill(::getpid(), sig); });
        const int code = app.run();
        std::fprintf(stderr, "loop ended with %d after signal %d\n", code, received_quit_signal());
        std::_Exit(code == 0 ? 3 : 1);
      },
      testing::ExitedWithCode(3), "loop ended with 0 after signal " + std::to_string(sig));
}

TEST_P(QuitSignalsTest, ASecondSignalDuringTheExitEndsTheProcessAtOnce) {
  const int sig = GetParam();
  EXPECT_EXIT(
      {
        install_quit_signal_handlers();
        ::raise(sig);
        std::fprintf(stderr, "survived the first, signal %d\n", received_quit_signal());
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGTERM), "survived the first, signal " + std::to_string(sig));
}

INSTANTIATE_TEST_SUITE_P(EachQuitSignal, QuitSignalsTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

}  // namespace
}  // namespace shell
