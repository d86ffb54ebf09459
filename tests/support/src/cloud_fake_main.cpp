// tavrel-cloud-fake: the cloud service's stand-in served on 127.0.0.1, for
// trying the program against it by hand and for the tests that run the
// program itself. Prints "listening on <API base>" once it serves, then one
// line per request ("<method> <target>"), and stops at SIGINT or SIGTERM.
//
//   tavrel-cloud-fake [--port N] [--token TOKEN]... [--verification-page URL]
//
// Each --token adds an account that token signs in ("user<n>@tvl.test").
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_testing/cloud_fake.h"

namespace {

int usage() {
  std::fputs("usage: tavrel-cloud-fake [--port N] [--token TOKEN]... [--verification-page URL]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::vector<std::string> tokens;
  tvl_testing::CloudFake::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = static_cast<int>(std::strtol(value.c_str(), &end, 10));
      if (*end != '\0' || port <= 0 || port > 65535) return usage();
    } else if (arg == "--token") {
      tokens.push_back(value);
    } else if (arg == "--verification-page") {
      options.verification_page = value;
    } else {
      return usage();
    }
  }
  // The signals are taken by `sigwait` below, on this thread alone: every
  // thread the server starts inherits the mask.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  options.on_request = [](const tvl_testing::CloudFake::LoggedRequest& request) {
    std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
    std::fflush(stdout);
  };
  tvl_testing::CloudFake fake(options);
  for (std::size_t n = 0; n < tokens.size(); ++n) {
    fake.add_account(
        tokens[n],
        {"account-" + std::to_string(n + 1), "user" + std::to_string(n + 1) + "@tvl.test", {}});
  }
  if (!(port == 0 ? fake.start() : fake.start(port))) {
    std::fprintf(stderr, "tavrel-cloud-fake: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on %s\n", fake.url().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&quit, &signal);
  fake.stop();
  return 0;
}
