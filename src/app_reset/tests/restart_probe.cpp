// A program that restarts itself the way tavrel does: the first run leaves
// a descriptor open without close-on-exec (its number written in the mark
// file) and restarts with its arguments; the second run reports what it
// got. Driven by app_restart_test.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tavrel_lib/app_reset/app_reset.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mark = argv[1];
  if (access(mark.c_str(), F_OK) != 0) {
    // First run: a descriptor the restart must not hand on.
    const int fd = open(mark.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string number = std::to_string(fd);
    if (write(fd, number.data(), number.size()) != static_cast<ssize_t>(number.size())) return 3;
    std::printf("first pid=%d\n", getpid());
    std::fflush(stdout);
    const std::string failed = tavrel_lib::app_reset::exec_self(argv);
    std::printf("restart failed: %s\n", failed.c_str());
    return 1;
  }
  std::FILE* in = std::fopen(mark.c_str(), "r");
  int fd = -1;
  if (in == nullptr || std::fscanf(in, "%d", &fd) != 1) return 4;
  std::fclose(in);
  std::printf("second pid=%d args=%d fd %s\n", getpid(), argc, fcntl(fd, F_GETFD) == -1 ? "closed" : "open");
  return 0;
}
