// The desktop's opener as a real program on the PATH: it receives exactly
// one argument, the absolute path, whatever the path looks like; its
// failures come back with what it wrote.
#include "shell/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tvl_testing/files.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

class Opener : public testing::Test {
 protected:
  Opener() {
    env_.set("PATH", bin_.path().string() + ":/usr/bin:/bin");
    // Writes one line per argument, so two arguments cannot pass as one.
    write_opener("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log_.string() + "'; done");
  }
  void write_opener(const std::string& body) {
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\n" << body << "\n";
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
  }
  std::string received() const { return std::filesystem::exists(log_) ? tvl_testing::read_file(log_) : ""; }

  tvl_testing::TempDir bin_;
  tvl_testing::TempDir work_;
  tvl_testing::ScopedEnv env_;
  std::filesystem::path log_ = bin_ / "received.txt";
};

TEST_F(Opener, TheOpenerReceivesExactlyOneAbsolutePath) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(work_.path());
  struct Case {
    std::string given;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/data/folder with spaces", "/data/folder with spaces"},
      {"-rf", (work_ / "-rf").string()},
      {"--help", (work_ / "--help").string()},
      {"relative/dir", (work_ / "relative/dir").string()},
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_);
    ASSERT_TRUE(open_with_default_application(c.given).has_value()) << c.given;
    EXPECT_EQ(received(), c.expected + "\n") << c.given;
  }
  std::filesystem::current_path(cwd);
}

TEST_F(Opener, FailuresSayWhatTheOpenerWrote) {
  write_opener("echo 'no method available for opening' >&2; exit 4");
  EXPECT_EQ(open_with_default_application("/tmp"),
            std::unexpected(std::string("open command failed: no method available for opening\n")));
  std::filesystem::remove(bin_ / "xdg-open");
  env_.set("PATH", bin_.path().string());
  const auto missing = open_with_default_application("/tmp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("Failed to execute open: ")) << missing.error();
}

}  // namespace
}  // namespace shell
