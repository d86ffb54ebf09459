#pragma once

// A run that never reaches its end: `work` runs in a forked child, which
// answers one byte and then waits; the test kills it with SIGKILL once it
// has answered, so that none of the child's objects is destroyed (a store
// is never closed), as when a program is killed, crashes or loses power.
// Fork before the test starts threads of its own: the child has only the
// thread that forked it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <functional>
#include <string>

namespace tvl_testing {

// `work` calls `answer(byte)` with everything it made still alive, and the
// child waits there to be killed; should `work` return instead, the child
// ends with the number it returned as its exit code. Returns the answer
// once the child is killed and reaped; the failure, with the exit code,
// when the child ended without answering.
inline std::expected<char, std::string> answer_then_kill(
    const std::function<int(const std::function<void(char)>& answer)>& work) {
  int told[2];
  if (::pipe(told) != 0) return std::unexpected(std::string("no pipe"));
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("no fork"));
  if (child == 0) {
    ::close(told[0]);
    const int failed = work([&](char byte) {
      if (::write(told[1], &byte, 1) != 1) ::_exit(100);
      while (true) ::pause();
    });
    ::_exit(failed);
  }
  ::close(told[1]);
  char answer = 0;
  const auto got = ::read(told[0], &answer, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(told[0]);
  if (got != 1) return std::unexpected("the child ended with " + std::to_string(WEXITSTATUS(status)));
  if (!WIFSIGNALED(status)) return std::unexpected(std::string("the child was not killed"));
  return answer;
}

}  // namespace tvl_testing
