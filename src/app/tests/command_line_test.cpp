// The command line as a shell, a launcher and the link handler pass it.
#include <gtest/gtest.h>

#include "command_line.h"

namespace tavrel_lib::app {
namespace {

TEST(CommandLine, OptionsLinksHelpAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int exit = -1;          // -1: the program starts
    const char* said = "";  // part of what it prints when it does not
    bool move_damaged_store = false;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {.args = {}},
      {.args = {"--move-damaged-store"}, .move_damaged_store = true},
      {.args = {"tavrel://import?d=abc"}, .links = {"tavrel://import?d=abc"}},
      {.args = {"tavrel:search?q=x", "--move-damaged-store"}, .move_damaged_store = true, .links = {"tavrel:search?q=x"}},
      {.args = {"--help"}, .exit = 0, .said = "--move-damaged-store"},
      {.args = {"-h"}, .exit = 0, .said = "Usage"},
      {.args = {"--bogus"}, .exit = 2, .said = "--bogus"},
      {.args = {"-x"}, .exit = 2, .said = "-x"},
      {.args = {"notes.txt"}, .exit = 2, .said = "notes.txt"},
      {.args = {"https://example.org"}, .exit = 2, .said = "tavrel: link"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"tavrel"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto line = read_command_line(args, "tavrel");
    const std::string name = c.args.empty() ? std::string("(none)") : c.args.front();
    if (c.exit < 0) {
      ASSERT_TRUE(line.has_value()) << name << ": " << line.error().text;
      EXPECT_EQ(line->move_damaged_store, c.move_damaged_store) << name;
      EXPECT_EQ(line->links, c.links) << name;
      continue;
    }
    ASSERT_FALSE(line.has_value()) << name;
    EXPECT_EQ(line.error().code, c.exit) << name;
    EXPECT_NE(line.error().text.find(c.said), std::string::npos) << name << ": " << line.error().text;
  }
}

}  // namespace
}  // namespace tavrel_lib::app
