#pragma once

// The load generators the server benchmarks drive: a program run to its
// end, and wrk's requests per second and 99th percentile read from its
// report.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace bench_load {

// Runs a program to its end and answers its standard output.
inline std::string run(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// wrk's latency in milliseconds ("850.00us", "1.20ms", "2.00s").
inline double milliseconds(const std::string& value, const std::string& unit) {
  const double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

struct Figures {
  double requests_per_second = 0;
  double p99_ms = 0;
};

// `seconds` of wrk at `connections` (at most 4 threads) on `url`, with the
// Lua script at `script` when one is given, and each of `headers` ("Name:
// value") on every request.
inline Figures wrk(const std::string& url, int connections, int seconds, const std::string& script = {},
                   const std::vector<std::string>& headers = {}) {
  std::vector<std::string> argv = {"wrk", "--latency", "-t", std::to_string(std::min(connections, 4)), "-c",
                                   std::to_string(connections), "-d", std::to_string(seconds) + "s"};
  if (!script.empty()) {
    argv.push_back("-s");
    argv.push_back(script);
  }
  for (const auto& header : headers) {
    argv.push_back("-H");
    argv.push_back(header);
  }
  argv.push_back(url);
  const std::string out = run(argv);
  Figures figures;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    figures.requests_per_second = std::stod(m[1]);
  }
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s)\b)"))) {
    figures.p99_ms = milliseconds(m[1], m[2]);
  }
  return figures;
}

}  // namespace bench_load
