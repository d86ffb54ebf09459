#include "tvl_testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace tvl_testing {
namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw std::invalid_argument("empty argument vector");
  std::vector<std::string> command = argv;
  if (options.through_shell) command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$@\"", "sh"});
  std::vector<char*> args;
  for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Extra entries replace inherited ones of the same name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& extra : options.env) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& extra : options.env) env_strings.push_back(extra);
  if (!options.preload_library.empty()) {
    env_strings.push_back("LD_PRELOAD=" + options.preload_library);
    // The sanitizer's runtime insists on being loaded first, which a
    // preloaded library prevents.
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    for (const auto& entry : env_strings) {
      if (entry.starts_with("ASAN_OPTIONS=")) asan = entry + ":verify_asan_link_order=0";
    }
    std::erase_if(env_strings, [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
    env_strings.push_back(asan);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (options.parent_death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, options.parent_death_signal);
      // The parent may have gone before the request was made.
      if (::getppid() != parent) ::_exit(127);
    }
    // Ignored signals and the mask survive exec; the thread that forked may
    // have blocked some.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.umask) ::umask(*options.umask);
    if (!options.output_file.empty()) {
      const int fd = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    signal(SIGKILL);
    wait_for(std::chrono::seconds(5));
  }
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(status);
    return false;
  }
  return r == 0;
}

void ChildProcess::signal(int sig) {
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::string ChildProcess::stacks() const {
  if (pid_ <= 0) return "no child";
  // gdb prints to a pipe read here; its own output is all this gives.
  const std::string command =
      "gdb -batch -nx -p " + std::to_string(pid_) + " -ex 'thread apply all bt' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "cannot start gdb";
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out.empty() ? "gdb printed nothing" : out;
}

}  // namespace tvl_testing
