#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fillin_core/parser.h"

namespace fillin_core::parser {
namespace {

// Parses, lets `prepare` set values, then renders.
template <class F>
ReplaceResult render(const std::string& text, F prepare) {
  auto vars = parse_variables(text);
  prepare(vars);
  return replace_variables(text, vars);
}
ReplaceResult render(const std::string& text) {
  return render(text, [](auto&) {});
}

struct RenderCase {
  const char* label;
  std::string text;
  std::string want;
};

TEST(ReplaceVariables, ReplacementByKind) {
  const std::vector<RenderCase> cases = {
      {"text default", "a%filltext&default=x%b", "axb"},
      {"text with nothing", "a%filltext%b", "ab"},
      {"area and note", "%fillarea&default=A%%fillnote&default=N%", "A"},
      {"check absent renders empty", "%fillcheck&default=Milk%", ""},
      {"checked with info", "%fillcheck&isCheck=1&info=- &default=Milk%", "- Milk"},
      {"unchecked", "%fillcheck&isCheck=0&default=Milk%", ""},
      {"menu unchecked", "%fillmenu&isCheck=0&default=M%", ""},
      {"menu check absent", "%fillmenu&default=M&case=upper%", "M"},
      {"date takes default without case", "%date&default=May&case=upper%", "May"},
      {"datePicker", "%filldatepicker&default=2024-01-01%", "2024-01-01"},
      {"switch and cursor render empty", "%fillswitch&default=x%|%c%|", "||"},
      {"clavier stays verbatim", "a%clavier&key=tab%b", "a%clavier&key=tab%b"},
      {"case on text", "%filltext&default=hello world&case=pascal%", "HelloWorld"},
      {"top between lines", "A\n%filltop%\nB", "A\nB"},
      {"top on the last line", "A\n%filltop%", "A"},
      {"top alone", "%filltop%", ""},
      {"top beside text", "x %filltop%\n", "x \n"},
      {"top on a CRLF line", "A\r\n %filltop%\r\nB", "A\r\nB"},
      {"two tops on two lines", "%filltop%\n%filltop%", ""},
      {"multi-byte value before a token", "%filltext&default=\xC3\xA9\xC3\xA9%-%filltext&default=z%",
       "\xC3\xA9\xC3\xA9-z"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.text).text, c.want) << c.label;
}

TEST(ReplaceVariables, PresentEmptyValueWinsOverDefault) {
  const auto r = render("[%filltext&default=d%]", [](auto& v) { v[0].value = ""; });
  EXPECT_EQ(r.text, "[]");
}

TEST(ReplaceVariables, SameNamedTokensShareValues) {
  EXPECT_EQ(render("%filltext&name=a&default=x% %filltext&name=a%").text, "x x");
  EXPECT_EQ(render("%filltext&name=a% %filltext&name=a%", [](auto& v) { v[1].value = "v"; }).text,
            "v v");
  // Different kinds never share, even under one name.
  EXPECT_EQ(render("%filltext&name=a&default=t%|%fillmenu&name=a%").text, "t|");
}

struct CursorCase {
  const char* label;
  std::string text;
  std::string want_text;
  std::vector<std::size_t> tabstops;
};

TEST(ReplaceVariables, CursorCountsInCharacters) {
  const std::vector<CursorCase> cases = {
      {"two stops", "Hello %c% world%c%!", "Hello  world!", {7, 1}},
      {"no cursor", "plain %filltext%", "plain ", {}},
      {"accented letter after the cursor", "%c%\xC3\xA9", "\xC3\xA9", {1}},
      {"emoji after the cursor", "%c%\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", {2}},
      {"multi-byte value before the cursor", "%filltext&default=\xC3\xA9\xC3\xA9%%c%ab",
       "\xC3\xA9\xC3\xA9" "ab", {2}},
      {"clavier after the cursor counts", "%c%%clavier&key=a%", "%clavier&key=a%", {15}},
      {"cursor at the end", "ab%c%", "ab", {0}},
      {"values after the cursor", "%c%%filltext&default=xyz%%c%", "xyz", {3, 0}},
  };
  for (const auto& c : cases) {
    const auto r = render(c.text);
    EXPECT_EQ(r.text, c.want_text) << c.label;
    EXPECT_EQ(r.tabstops, c.tabstops) << c.label;
    const std::optional<std::size_t> first =
        c.tabstops.empty() ? std::nullopt : std::optional<std::size_t>(c.tabstops.front());
    EXPECT_EQ(r.cursor_from_end, first) << c.label;
  }
}

TEST(ReplaceVariables, ManyCursorsStayLinear) {
  std::string text;
  constexpr std::size_t kStops = 100000;
  for (std::size_t i = 0; i < kStops; ++i) text += "%c%\xC3\xA9";
  // Quadratic work on this many stops would not end within the test's
  // time-out; the speed itself is the benchmark's business.
  const auto r = render(text);
  ASSERT_EQ(r.tabstops.size(), kStops);
  EXPECT_EQ(r.tabstops.front(), kStops);
  EXPECT_EQ(r.tabstops.back(), 1u);
  EXPECT_EQ(r.tabstops[kStops / 2], kStops / 2);
}

TEST(ReplaceVariables, StrayBytesJoinedByARemovedCursorStayCounted) {
  // "\xC2" and "\xBD" are stray apart and one character once the cursor
  // token between them is gone.
  const auto r = render("d\xC2%c%\xBDp%c%");
  EXPECT_EQ(r.text, "d\xC2\xBDp");
  ASSERT_EQ(r.tabstops.size(), 2u);
  EXPECT_LE(r.tabstops[0], 3u);
  EXPECT_GE(r.tabstops[0], r.tabstops[1]);
  EXPECT_EQ(r.tabstops[1], 0u);
}

TEST(ReplaceVariables, RecordsFromAnotherTemplateDoNotCorruptIt) {
  auto vars = parse_variables("0123456789%filltext&default=x%");
  const auto r = replace_variables("short", vars);  // positions past its end
  EXPECT_EQ(r.text, "short");
}

TEST(CaseFormat, Table) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"hello world", "upper", "HELLO WORLD"},
      {"stra\xC3\x9F" "e", "upper", "STRASSE"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "lower", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"hello-world foo", "pascal", "HelloWorldFoo"},
      {"hello WORLD-wide", "pascal", "HelloWORLDWide"},
      {"hello-world foo", "camel", "helloWorldFoo"},
      {"Hello World", "snake", "hello_world"},
      {"helloWorld", "snake", "hello_world"},
      {"JSONParser", "snake", "jsonparser"},
      {"abc123Def", "snake", "abc123_def"},
      {"--Hello--", "snake", "hello"},
      {"XMLFileReader", "kebab", "xmlfile-reader"},
      {"Hello World", "Upper", "Hello World"},
      {"Hello World", "camelCase", "Hello World"},
  };
  for (const auto& [value, name, want] : cases) {
    EXPECT_EQ(apply_case_format(value, name), want) << value << " / " << name;
  }
  for (const char* name : {"upper", "lower", "pascal", "camel", "snake", "kebab"}) {
    EXPECT_EQ(apply_case_format("", std::string(name)), "") << name;
  }
  EXPECT_EQ(apply_case_format("As Is", std::nullopt), "As Is");
}

struct ClipboardCase {
  std::string token;
  std::string clipboard;
  std::string want;
};

TEST(AutoVariables, ClipboardAttributes) {
  const std::vector<ClipboardCase> cases = {
      {"%cv&trim=true%", "  hello  ", "hello"},
      {"%cv&trim=1%", "\thello\n", "hello"},
      {"%cv&trim=yes%", "  hello  ", "  hello  "},
      {"%cv&trim=no&trim=1%", " h ", " h "},
      {"%cv&truncate=3%", "abcdef", "abc..."},
      {"%cv&truncate=6%", "abcdef", "abcdef"},
      {"%cv&truncate=0%", "abcdef", "abcdef"},
      {"%cv&truncate=-1%", "abcdef", "abcdef"},
      {"%cv&truncate=abc%", "abcdef", "abcdef"},
      {"%cv&truncate=+2%", "abcdef", "ab..."},
      {"%cv&truncate=2%", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9..."},
      {"%cv&xml=ctx%", "abc", "<ctx>abc</ctx>"},
      {"%cv&xml=&md=py%", "abc", "abc"},
      {"%cv&md=%", "abc", "```\nabc\n```"},
      {"%cv&md=py%", "abc", "```py\nabc\n```"},
      {"%cv&xml=a&md=b%", "abc", "<a>abc</a>"},
  };
  for (const auto& c : cases) {
    auto vars = parse_variables(c.token);
    process_auto_variables(vars, c.clipboard);
    EXPECT_EQ(replace_variables(c.token, vars).text, c.want) << c.token;
  }
}

TEST(AutoVariables, NoClipboardRendersDefault) {
  auto vars = parse_variables("%cv&default=d%|%cv%");
  process_auto_variables(vars, std::nullopt);
  EXPECT_EQ(replace_variables("%cv&default=d%|%cv%", vars).text, "d|");
}

TEST(Overlay, MatchByKindAndNameElseRaw) {
  auto parsed = parse_variables("%filltext&name=a%%filltext&default=d%%fillmenu&name=m%");
  auto submitted = parse_variables("%fillmenu&name=a%%filltext&default=d%%fillmenu&name=m%");
  submitted[0].value = "wrong kind";
  submitted[1].value = "by raw";
  submitted[1].name = "renamed";
  submitted[2].value = std::nullopt;
  submitted[2].isCheck = false;
  parsed[2].value = "old";
  overlay_user_values(parsed, submitted);
  EXPECT_EQ(parsed[0].value, std::nullopt);
  EXPECT_EQ(parsed[1].value, "by raw");
  EXPECT_EQ(parsed[2].value, std::nullopt);  // an absent submitted value clears
  EXPECT_EQ(parsed[2].isCheck, false);
}

TEST(Filter, InteractiveKindsOnly) {
  EXPECT_TRUE(filter_interactive_variables(parse_variables("%c%%cv%%date%%s:x%%filltop%%clavier%")).empty());
  const auto kept = filter_interactive_variables(
      parse_variables("%filltext%%c%%fillarea%%fillnote%%fillcheck%%fillmenu%%filldatepicker%%fillswitch%"));
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(kept[6].varType, FillInType::switch_);
}

TEST(CharToByteOffset, ClampsToTheEnd) {
  EXPECT_EQ(char_to_byte_offset("h\xC3\xA9llo", 2), 3u);
  EXPECT_EQ(char_to_byte_offset("abc", 5), 3u);
  EXPECT_EQ(char_to_byte_offset("abc", 0), 0u);
}

}  // namespace
}  // namespace fillin_core::parser
