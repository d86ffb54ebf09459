#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fillin_core/switches.h"

namespace fillin_core::switches {
namespace {

const std::string kGreeting =
    "Dear %fillswitch&name=Gender%\n%fillcase&opt=Mr%Sir\n%fillcase&opt=Ms%Madam\n%fillend%,";

const std::string kNested =
    "%fillswitch&name=a%%fillcase&opt=1%X"
    "%fillswitch&name=b%%fillcase&opt=p%P%fillcase&opt=q%Q%fillend%"
    "Y%fillcase&opt=2%Z%fillend%";

TEST(ParseSwitches, PositionsOfABlockAndItsCases) {
  const auto blocks = parse_all_switches("A%fillswitch&name=x%%fillcase&opt=1%one%fillcase&opt=2%two%fillend%B");
  ASSERT_EQ(blocks.size(), 1u);
  const FillInSwitch want{"x", 1, 20, 58, 67, {{"1", 20, 36, 36, 39}, {"2", 39, 55, 55, 58}}};
  EXPECT_EQ(blocks[0], want);
}

TEST(ParseSwitches, NestedBlocksComeBeforeTheirParent) {
  const auto all = parse_all_switches(kNested);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "b");
  EXPECT_EQ(all[1].name, "a");
  const auto outer = parse_outer_switches(kNested);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer[0].name, "a");
}

TEST(ParseSwitches, NamesLabelsAndCharacterPositions) {
  EXPECT_EQ(parse_all_switches("%fillswitch%%fillend%")[0].name, "switch");
  EXPECT_EQ(parse_all_switches("%fillswitch&name=%%fillend%")[0].name, "");
  EXPECT_EQ(parse_all_switches("%fillswitch&name=My%20Choice%%fillend%")[0].name, "My Choice");
  EXPECT_EQ(parse_all_switches("%fillswitch&Name=x%%fillend%")[0].name, "switch");
  const auto b = parse_all_switches("\xC3\xA9%fillswitch%%fillcase%A%fillend%");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].tokenStart, 1u);
  ASSERT_EQ(b[0].cases.size(), 1u);
  EXPECT_EQ(b[0].cases[0].opt, "");
  // A closing token with attributes closes like a plain one.
  EXPECT_EQ(parse_all_switches("%fillswitch%%fillcase%A%fillend&x=1%").size(), 1u);
  // A block between the opening token and the first case is not listed.
  EXPECT_EQ(parse_all_switches("%fillswitch&name=o%%fillswitch&name=i%%fillend%%fillcase%A%fillend%").size(), 1u);
}

struct ApplyCase {
  const char* label;
  std::string text;
  Selections selections;
  std::string want;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.label; }

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, ReplacesBlocksBySelectedBodies) {
  const auto& c = GetParam();
  EXPECT_EQ(apply_switches(c.text, c.selections), c.want) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Selections, ApplyTable,
    ::testing::Values(
        ApplyCase{"selected", kGreeting, {{"Gender", "Ms"}}, "Dear Madam,"},
        ApplyCase{"no selections: first case", kGreeting, {}, "Dear Sir,"},
        ApplyCase{"unknown label removes the block", kGreeting, {{"Gender", "X"}}, "Dear ,"},
        ApplyCase{"positions example", "A%fillswitch&name=x%%fillcase&opt=1%one%fillcase&opt=2%two%fillend%B",
                  {{"x", "2"}}, "AtwoB"},
        ApplyCase{"nested a=1 b=q", kNested, {{"a", "1"}, {"b", "q"}}, "XQY"},
        ApplyCase{"nested a=2", kNested, {{"a", "2"}, {"b", "q"}}, "Z"},
        ApplyCase{"body on its own lines", "%fillswitch%%fillcase%\ntext\n%fillend%", {}, "text"},
        ApplyCase{"body of one line feed", "[%fillswitch%%fillcase%\n%fillend%]", {}, "[]"},
        ApplyCase{"body of two line feeds", "[%fillswitch%%fillcase%\n\n%fillend%]", {}, "[]"},
        ApplyCase{"body beginning with two line feeds", "[%fillswitch%%fillcase%\n\nx%fillend%]", {},
                  "[\nx]"},
        ApplyCase{"CRLF ends", "[%fillswitch%%fillcase%\r\nx\r\n%fillend%]", {}, "[x]"},
        ApplyCase{"lone CR kept", "[%fillswitch%%fillcase%x\r%fillend%]", {}, "[x\r]"},
        ApplyCase{"empty label selected by empty text", "%fillswitch%%fillcase&opt=a%A%fillcase%E%fillend%",
                  {{"switch", ""}}, "E"},
        ApplyCase{"block without cases", "a%fillswitch%%fillend%b", {}, "ab"},
        ApplyCase{"only text before the first case", "a%fillswitch%lost%fillend%b", {}, "ab"},
        ApplyCase{"two unnamed blocks share a selection", "%fillswitch%%fillcase&opt=1%A%fillcase&opt=2%B%fillend%"
                  "%fillswitch%%fillcase&opt=1%C%fillcase&opt=2%D%fillend%", {{"switch", "2"}}, "BD"},
        ApplyCase{"stray case and end stay", "%fillcase&opt=1%x%fillend%", {}, "%fillcase&opt=1%x%fillend%"},
        ApplyCase{"unclosed block stays, later blocks apply",
                  "%fillswitch&name=u%%fillcase%A|%fillswitch&name=k%%fillcase%K%fillend%", {},
                  "%fillswitch&name=u%%fillcase%A|K"},
        ApplyCase{"opening with an unclosed attribute part is text",
                  "%fillswitch&name=x %fillcase%A%fillend%", {}, "%fillswitch&name=x %fillcase%A%fillend%"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

std::string nest(int levels) {
  std::string text = "core";
  for (int i = levels; i >= 1; --i) {
    text = "%fillswitch&name=l" + std::to_string(i) + "%%fillcase&opt=x%" + text + "%fillend%";
  }
  return text;
}

TEST(ApplySwitches, SixteenPassesResolveSixteenLevels) {
  EXPECT_EQ(apply_switches(nest(16), {}), "core");
  const auto left = apply_switches(nest(17), {});
  EXPECT_EQ(left, "%fillswitch&name=l17%%fillcase&opt=x%core%fillend%");
}

TEST(ApplySwitches, ManyUnclosedOpeningTokensStayCheap) {
  // Each unclosed opening token used to make every enclosing scan follow
  // every later one again: 2^k scans for k of them.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "%fillswitch%%fillcase%x";
  text += "|%fillswitch&name=k%%fillcase%K%fillend%";
  const auto start = std::chrono::steady_clock::now();
  const auto out = apply_switches(text, {});
  const auto all = parse_all_switches(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(out, text.substr(0, text.find('|') + 1) + "K");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "k");
  // An unclosed block around a complete one: only the inner one applies.
  EXPECT_EQ(apply_switches("%fillswitch&name=o%%fillcase%%fillswitch&name=i%%fillcase%I%fillend%", {}),
            "%fillswitch&name=o%%fillcase%I");
}

}  // namespace
}  // namespace fillin_core::switches
