#include "tvl_testing/failure_recap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tvl_testing {
namespace {

// Long messages (a whole window's text) are cut to this many bytes.
constexpr std::size_t kMessageLimit = 1500;

class FailureRecap : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& test) override {
    current_ = std::string(test.test_suite_name()) + "." + test.name();
  }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::string message = result.message();
    if (message.size() > kMessageLimit) message = message.substr(0, kMessageLimit) + " [cut]";
    failures_.push_back(current_ + " at " + (result.file_name() ? result.file_name() : "?") + ":" +
                        std::to_string(result.line_number()) + "\n" + message);
  }

  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (failures_.empty()) return;
    std::fprintf(stdout, "\nFailed checks, again (%zu):\n", failures_.size());
    for (const std::string& failure : failures_) std::fprintf(stdout, "- %s\n", failure.c_str());
    std::fflush(stdout);
  }

 private:
  std::string current_ = "(set-up)";
  std::vector<std::string> failures_;
};

}  // namespace

void install_failure_recap() { testing::UnitTest::GetInstance()->listeners().Append(new FailureRecap); }

}  // namespace tvl_testing
