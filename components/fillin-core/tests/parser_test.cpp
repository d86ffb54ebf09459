#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fillin_core/parser.h"

namespace fillin_core::parser {
namespace {

struct Span {
  FillInType kind;
  std::string raw;
  std::uint64_t start, end, row, col_start, col_end;
};

struct ParseCase {
  const char* label;
  std::string text;
  std::vector<Span> tokens;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, RecordsKindsRawAndCharacterPositions) {
  const auto& c = GetParam();
  const auto got = parse_variables(c.text);
  ASSERT_EQ(got.size(), c.tokens.size()) << c.label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& want = c.tokens[i];
    SCOPED_TRACE(want.raw);
    EXPECT_EQ(got[i].varType, want.kind);
    EXPECT_EQ(got[i].raw, want.raw);
    EXPECT_EQ(got[i].start, want.start);
    EXPECT_EQ(got[i].end, want.end);
    EXPECT_EQ(got[i].row, want.row);
    EXPECT_EQ(got[i].colStart, want.col_start);
    EXPECT_EQ(got[i].colEnd, want.col_end);
  }
}

using T = FillInType;
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParseTable,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"no percent", "plain text", {}},
        ParseCase{"lone text token", "%filltext%", {{T::text, "%filltext%", 0, 10, 0, 0, 10}}},
        ParseCase{"every word",
                  "%filltext%%fillarea%%fillnote%%fillcheck%%fillmenu%%date%%filldatepicker%"
                  "%clavier%%c%%cv%%fillswitch%%filltop%",
                  {{T::text, "%filltext%", 0, 10, 0, 0, 10},
                   {T::area, "%fillarea%", 10, 20, 0, 10, 20},
                   {T::note, "%fillnote%", 20, 30, 0, 20, 30},
                   {T::check, "%fillcheck%", 30, 41, 0, 30, 41},
                   {T::menu, "%fillmenu%", 41, 51, 0, 41, 51},
                   {T::date, "%date%", 51, 57, 0, 51, 57},
                   {T::datePicker, "%filldatepicker%", 57, 73, 0, 57, 73},
                   {T::clavier, "%clavier%", 73, 82, 0, 73, 82},
                   {T::cursor, "%c%", 82, 85, 0, 82, 85},
                   {T::clipboard, "%cv%", 85, 89, 0, 85, 89},
                   {T::switch_, "%fillswitch%", 89, 101, 0, 89, 101},
                   {T::top, "%filltop%", 101, 110, 0, 101, 110}}},
        ParseCase{"snippet token", "%s:sig%", {{T::snippet, "%s:sig%", 0, 7, 0, 0, 7}}},
        ParseCase{"wrong case and wrong follower", "%FillText% %filltext %filltexts%", {}},
        ParseCase{"c followed by another letter", "%cx% %cl%", {}},
        ParseCase{"attribute part without closing percent", "%filltext&name=x", {}},
        ParseCase{"empty attribute part", "%filltext&%", {{T::text, "%filltext&%", 0, 11, 0, 0, 11}}},
        ParseCase{"structure tokens yield nothing, tokens between them do",
                  "%fillcase&opt=1% %c% %fillend%", {{T::cursor, "%c%", 17, 20, 0, 17, 20}}},
        ParseCase{"a case token's attribute part is cut by the token in it",
                  "%fillcase&opt=%c%x%%fillend%", {{T::cursor, "%c%", 14, 17, 0, 14, 17}}},
        ParseCase{"back to back without attributes", "%c%%c%",
                  {{T::cursor, "%c%", 0, 3, 0, 0, 3}, {T::cursor, "%c%", 3, 6, 0, 3, 6}}},
        ParseCase{"back to back with attributes", "%filltext&a=1%%filltext&b=2%",
                  {{T::text, "%filltext&a=1%", 0, 14, 0, 0, 14},
                   {T::text, "%filltext&b=2%", 14, 28, 0, 14, 28}}},
        ParseCase{"first would share the second's percent", "%filltext&a=1%filltext&b=2%",
                  {{T::text, "%filltext&b=2%", 13, 27, 0, 13, 27}}},
        ParseCase{"lone percent later closes the token", "%filltext&name=a b % tail",
                  {{T::text, "%filltext&name=a b %", 0, 20, 0, 0, 20}}},
        ParseCase{"date pattern keeps its percent signs", "%date&format=%Y-%m-%d%",
                  {{T::date, "%date&format=%Y-%m-%d%", 0, 22, 0, 0, 22}}},
        ParseCase{"%c inside a date pattern limits it", "%date&format=%Y%c%",
                  {{T::date, "%date&format=%", 0, 14, 0, 0, 14}, {T::cursor, "%c%", 15, 18, 0, 15, 18}}},
        ParseCase{"snippet key left open takes the next opening percent", "%s:abc%filltext%",
                  {{T::snippet, "%s:abc%", 0, 7, 0, 0, 7}}},
        ParseCase{"snippet key across a line break", "%s:a\nb%",
                  {{T::snippet, "%s:a\nb%", 0, 7, 0, 0, 2}}},
        ParseCase{"empty or unclosed snippet key", "%s:% %s:&x% %s:abc", {}},
        ParseCase{"accented letter counts one", "\xC3\xA9%c%", {{T::cursor, "%c%", 1, 4, 0, 1, 4}}},
        ParseCase{"emoji counts one", "\xF0\x9F\x98\x80%c%", {{T::cursor, "%c%", 1, 4, 0, 1, 4}}},
        ParseCase{"second line", "ab\n%c%", {{T::cursor, "%c%", 3, 6, 1, 0, 3}}},
        ParseCase{"second line after CRLF", "ab\r\n%c%", {{T::cursor, "%c%", 4, 7, 1, 0, 3}}},
        ParseCase{"17 characters at column 3 of line two", "ab\nxyz%filltext&x=1234%",
                  {{T::text, "%filltext&x=1234%", 6, 23, 1, 3, 20}}},
        ParseCase{"third line of CRLF lines", "a\r\nb\r\n%cv%",
                  {{T::clipboard, "%cv%", 6, 10, 2, 0, 4}}},
        ParseCase{"token spanning lines: colEnd from its last line", "%filltext&v=a\nbc%",
                  {{T::text, "%filltext&v=a\nbc%", 0, 17, 0, 0, 3}}},
        ParseCase{"stray bytes count one each and stay in place", "\xFF\xFE%c%",
                  {{T::cursor, "%c%", 2, 5, 0, 2, 5}}}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(ParseAttributes, MapOntoRecordFields) {
  const auto v = parse_variables(
      "%filltext&name=who&name=other&default=x&width=+12&rows=4294967295&isCheck=1&info=i"
      "&format=f&case=upper&lang=en&calc=-2147483648&expr=e&key=k&opt=o&Name=N%");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "who");
  EXPECT_EQ(v[0].default_, "x");
  EXPECT_EQ(v[0].width, 12u);
  EXPECT_EQ(v[0].rows, 4294967295u);
  EXPECT_EQ(v[0].isCheck, true);
  EXPECT_EQ(v[0].info, "i");
  EXPECT_EQ(v[0].format, "upper");  // "case" wins whatever the order
  EXPECT_EQ(v[0].lang, "en");
  EXPECT_EQ(v[0].calc, -2147483648);
  EXPECT_EQ(v[0].expr, "e");
  EXPECT_EQ(v[0].key, "k");
  EXPECT_EQ(v[0].options, std::nullopt);  // "opt" only counts on a menu
  EXPECT_EQ(v[0].value, std::nullopt);
}

TEST(ParseAttributes, DefaultNamesAndAbsentFields) {
  const auto v = parse_variables("ab %filltext% %fillswitch% %fillswitch&x=1%");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].name, "var_3");
  EXPECT_EQ(v[1].name, "switch");
  EXPECT_EQ(v[2].name, "switch");
  EXPECT_FALSE(v[0].default_ || v[0].width || v[0].rows || v[0].isCheck || v[0].options ||
               v[0].info || v[0].format || v[0].lang || v[0].calc || v[0].expr || v[0].key ||
               v[0].modifiers || v[0].value);
  // Parsing twice gives the same names.
  EXPECT_EQ(parse_variables("ab %filltext%")[0].name, "var_3");
}

struct NumberCase {
  std::string width;
  std::optional<std::uint32_t> want;
};

TEST(ParseAttributes, NumbersOutsideTheRulesLeaveTheFieldAbsent) {
  const std::vector<NumberCase> widths = {{"+12", 12},  {"4294967295", 4294967295u},
                                          {"-1", {}},   {" 1", {}},
                                          {"", {}},     {"4294967296", {}},
                                          {"+", {}},    {"1a", {}}};
  for (const auto& c : widths) {
    const auto v = parse_variables("%filltext&width=" + c.width + "%");
    ASSERT_EQ(v.size(), 1u) << c.width;
    EXPECT_EQ(v[0].width, c.want) << c.width;
  }
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> calcs = {
      {"-3", -3}, {"-2147483648", -2147483648}, {"+7", 7}, {"-", {}}, {"2147483648", {}}};
  for (const auto& [text, want] : calcs) {
    EXPECT_EQ(parse_variables("%filltext&calc=" + text + "%")[0].calc, want) << text;
  }
}

TEST(ParseAttributes, IsCheckStates) {
  EXPECT_EQ(parse_variables("%fillcheck&isCheck=1%")[0].isCheck, true);
  EXPECT_EQ(parse_variables("%fillcheck&isCheck=true%")[0].isCheck, false);
  EXPECT_EQ(parse_variables("%fillcheck&isCheck=%")[0].isCheck, false);
  EXPECT_EQ(parse_variables("%fillcheck%")[0].isCheck, std::nullopt);
}

TEST(ParseAttributes, PercentDecodingAndEquals) {
  const auto attrs = parse_token_attributes("%filltext&a=%26&b=%25&c=%FF&d=x%4&e=a+b&name=a=b&noeq&=v%");
  const Attributes want = {{"a", "&"},         {"b", "%"},   {"c", "\xEF\xBF\xBD"},
                           {"d", "x%4"},       {"e", "a+b"}, {"name", "a=b"},
                           {"", "v"}};
  EXPECT_EQ(attrs, want);
  EXPECT_EQ(parse_variables("%filltext&name=a=b%")[0].name, "a=b");
  EXPECT_EQ(parse_variables("%fillswitch&name=My%20Choice%")[0].name, "My Choice");
}

TEST(ParseAttributes, MenuOptionsAndClavierModifiers) {
  auto v = parse_variables("%fillmenu&opt=a&opt=b&opt=c%%fillmenu%%clavier&key=t&modifier=cmd&modifier=shift%");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].options, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(v[1].options, std::nullopt);
  EXPECT_EQ(v[2].key, "t");
  EXPECT_EQ(v[2].modifiers, (std::vector<std::string>{"cmd", "shift"}));
}

struct SnippetCase {
  std::string text;
  std::optional<std::string> key;
  std::string name;
};

TEST(ParseSnippet, KeyAndNameRules) {
  const std::vector<SnippetCase> cases = {
      {"%s:sig%", "sig", "sig"},
      {"%s:abc&name=Title%", "abc", "Title"},
      {"%s:abc&key=def%", "def", "abc"},
      {"%s:abc&key=&name=T%", "T", "T"},
      {"%s:var_x&key=def%", "def", "def"},
      {"%s:var_x&key=%", "", ""},
      {"%s: sig %", " sig ", " sig "},
  };
  for (const auto& c : cases) {
    const auto v = parse_variables(c.text);
    ASSERT_EQ(v.size(), 1u) << c.text;
    EXPECT_EQ(v[0].varType, FillInType::snippet);
    EXPECT_EQ(v[0].key, c.key) << c.text;
    EXPECT_EQ(v[0].name, c.name) << c.text;
  }
}

TEST(NeedsFillin, SubstringTest) {
  EXPECT_TRUE(needs_fillin("x %fillcheckbox y"));  // a substring, though no token
  EXPECT_TRUE(needs_fillin("%date%"));
  EXPECT_TRUE(needs_fillin("%date&format=%Y%"));
  EXPECT_TRUE(needs_fillin("%s:a%"));
  EXPECT_FALSE(needs_fillin("%filltop% %clavier&key=a% %c% %cv% %fillend%"));
  EXPECT_FALSE(needs_fillin("%dates%"));
}

TEST(TokenFunctions, MatchFindAndSkip) {
  const std::u32string chars = U"%fillcase&opt=1%x%fillend%";
  const auto start = match_token_at(chars, 0);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->structure);
  EXPECT_EQ(start->word_end, 9u);
  EXPECT_EQ(find_token_end(chars, 9), 15u);
  EXPECT_EQ(skip_token(chars, 0), 16u);
  EXPECT_EQ(skip_token(chars, 17), 26u);
  EXPECT_FALSE(skip_token(chars, 1));
  const auto snip = match_token_at(U"%s:ab&x=1%", 0);
  ASSERT_TRUE(snip);
  EXPECT_EQ(snip->kind, FillInType::snippet);
  EXPECT_EQ(snip->key, U"ab");
  EXPECT_EQ(snip->word_end, 5u);
}

}  // namespace
}  // namespace fillin_core::parser
