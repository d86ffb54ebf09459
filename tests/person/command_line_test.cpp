// The program started from a shell to see what it takes: --help prints how
// to start it and ends, a mistyped option says so and ends with an error;
// neither starts the program nor leaves a folder behind.
#include "support/person.h"

namespace tvl_person {
namespace {

class FromAShell : public PersonTest {
 protected:
  // Nothing of the program's in the home or the data folders.
  bool left_nothing() const {
    std::error_code ec;
    return !std::filesystem::exists(dir() / "data", ec) && !std::filesystem::exists(dir() / "cache", ec) &&
           std::filesystem::is_empty(home(), ec);
  }
};

TEST_F(FromAShell, HelpPrintsTheUsageAndAMistypedOptionIsRefused) {
  start({.args = {"--help"}, .wait_ready = false});
  EXPECT_EQ(program().wait_for(60s), 0) << output();
  EXPECT_NE(output().find("--move-damaged-store"), std::string::npos) << output();
  EXPECT_EQ(window("Tavrel", 1s), 0u);
  EXPECT_TRUE(left_nothing());

  start({.args = {"--minimised"}, .wait_ready = false});
  EXPECT_EQ(program().wait_for(60s), 2) << output();
  EXPECT_NE(output().find("--minimised"), std::string::npos) << output();
  EXPECT_TRUE(left_nothing());
}

}  // namespace
}  // namespace tvl_person
