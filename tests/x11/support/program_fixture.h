#pragma once

// The tavrel program as a user starts it on the test display: its data,
// settings and runtime folders in a temp dir of the test's own, its output
// in a file there that the test reads as it goes. The test target defines
// TAVREL_BINARY and LSAN_SUPPRESSIONS.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tvl_x11_test {

// The environment of the program as a user starts it, its folders in
// `dir`, and `extra` added to it.
inline std::vector<std::string> program_env(const std::filesystem::path& dir,
                                            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env{"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                               "XDG_CONFIG_HOME=" + (dir / "config").string(),
                               "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                               "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

class ProgramTest : public testing::Test {
 protected:
  ProgramTest() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }
  // `extra_env` adds to the environment (a development server's address
  // standing in for the built front end, say).
  std::unique_ptr<tvl_testing::ChildProcess> start(const std::string& output,
                                                   const std::vector<std::string>& extra_env = {}) {
    return std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{program_env(dir_.path(), extra_env), (dir_ / output).string()});
  }
  // The folder where the program keeps its store.
  std::filesystem::path store_dir() const { return dir_ / "data" / "com.tavrel" / "db"; }
  std::string output(const std::string& name) const { return tvl_testing::read_file(dir_ / name); }
  std::size_t count(const std::string& name, const std::string& text) const {
    const auto all = output(name);
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Whether the program wrote `text` `times` times within a minute.
  bool wait_for(const std::string& name, const std::string& text, std::size_t times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(name, text) < times) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Asks the program to end, as the session's logout does, and expects it
  // to end cleanly within a minute.
  void stop(tvl_testing::ChildProcess& program, const std::string& name) {
    program.signal(SIGTERM);
    const auto ended = program.wait_for(std::chrono::seconds(60));
    EXPECT_EQ(ended, 0) << output(name)
                        << (ended ? "" : "\nstill running after a minute:\n" + program.stacks());
  }

  tvl_testing::TempDir dir_;
};

}  // namespace tvl_x11_test
