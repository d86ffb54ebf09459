#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fillin_core/render.h"

namespace fillin_core::render {
namespace {

nested::SnippetTable library() {
  nested::SnippetTable t;
  t.add("sig", "Best,\n%filltext&name=who&default=Ann%");
  t.add("addr", "Main St %c%1");
  return t;
}

TEST(Render, PlainContentRendersWithDefaultsAndClipboard) {
  const auto out = render("Copied: %cv&trim=1% %c%done %clavier&key=tab%", library(),
                          RenderContext{.clipboard = "  x  "});
  ASSERT_TRUE(out);
  const auto& r = std::get<Rendered>(*out);
  EXPECT_EQ(r.text, "Copied: x done %clavier&key=tab%");
  EXPECT_EQ(r.cursor_from_end, 22u);
  ASSERT_EQ(r.keystroke_vars.size(), 1u);
  EXPECT_EQ(r.keystroke_vars[0].key, "tab");
  // Where it stands in the text pasted around it.
  EXPECT_EQ(r.template_text, r.text);
  EXPECT_EQ(r.keystroke_vars[0].start, 15u);
  EXPECT_EQ(r.keystroke_vars[0].end, 32u);
}

TEST(Render, NestedSnippetsAreResolvedFirst) {
  const auto out = render("At %s:addr%.", library());
  ASSERT_TRUE(out);
  const auto& r = std::get<Rendered>(*out);
  EXPECT_EQ(r.template_text, "At Main St 1.");
  EXPECT_EQ(r.text, "At Main St 1.");
  EXPECT_EQ(r.tabstops, std::vector<std::size_t>{2});
}

TEST(Render, FieldsNeedTheForm) {
  const std::vector<std::string> form = {"%s:sig%", "%date%%filltext%", "%fillswitch%%fillend%",
                                         "%filldatepicker%"};
  for (const auto& content : form) {
    const auto out = render(content, library());
    ASSERT_TRUE(out) << content;
    EXPECT_TRUE(std::holds_alternative<FormNeeded>(*out)) << content;
  }
  const auto sig = std::get<FormNeeded>(*render("%s:sig%", library()));
  EXPECT_EQ(sig.content, "Best,\n%filltext&name=who&default=Ann%");
  ASSERT_EQ(sig.variables.size(), 1u);
  EXPECT_EQ(sig.variables[0].name, "who");
  for (const std::string content : {"%filltop%x", "%clavier&key=a%", "%c%", "%cv%", "%date%", "%date&format=%Y%"}) {
    const auto out = render(content, library());
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<Rendered>(*out)) << content;
  }
}

TEST(Render, NestedFailureIsReturned) {
  const auto out = render("%s:nope%", library());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "nested snippet not found: nope");
}

TEST(PrepareSwitches, OptionsAndDefaultsFromTheFirstBlockOfTheName) {
  const std::string content =
      "%fillswitch&name=g&default=keep%%fillswitch&name=h%%fillswitch&name=none%"
      "|%fillswitch&name=g%%fillcase&opt=1%%fillcase&opt=2%%fillend%"
      "|%fillswitch&name=g%%fillcase&opt=3%%fillend%"
      "|%fillswitch&name=h%%fillend%";
  auto vars = parser::parse_variables(content);
  const auto blocks = prepare_fillin_switches(content, vars);
  EXPECT_EQ(blocks.size(), 3u);
  EXPECT_EQ(vars[0].options, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(vars[0].default_, "keep");
  EXPECT_EQ(vars[1].options, std::vector<std::string>{});
  EXPECT_EQ(vars[1].default_, std::nullopt);
  EXPECT_EQ(vars[2].options, std::nullopt);  // no block of that name
  EXPECT_EQ(vars[3].default_, "1");
}

FillInVariable submitted_switch(const std::string& name, std::optional<std::string> value,
                                std::optional<std::string> def) {
  FillInVariable v;
  v.varType = FillInType::switch_;
  v.name = name;
  v.value = std::move(value);
  v.default_ = std::move(def);
  return v;
}

TEST(Complete, SelectionsFromSubmittedSwitches) {
  const std::string tpl = "%fillswitch&name=g%%fillcase&opt=Mr%Sir%fillcase&opt=Ms%Madam%fillend%";
  EXPECT_EQ(complete(tpl, {submitted_switch("g", "Ms", {})}, {}).text, "Madam");
  EXPECT_EQ(complete(tpl, {submitted_switch("g", "", "Ms")}, {}).text, "Madam");
  EXPECT_EQ(complete(tpl, {submitted_switch("g", "", {})}, {}).text, "Sir");
  EXPECT_EQ(complete(tpl, {submitted_switch("g", "Ms", {}), submitted_switch("g", "Mr", {})}, {}).text, "Sir");
}

TEST(Complete, SubmittedValuesWinOverTheClipboard) {
  const std::string tpl =
      "To %filltext&name=to% %cv% %cv&name=clip&default=d%"
      "%fillswitch&name=s%%fillcase&opt=a%%filltext&name=gone%%fillend%";
  auto parsed = parser::parse_variables(tpl);
  parsed[0].value = "Bo";
  // The unnamed clipboard token is not sent back; the named one is, without
  // a value, which clears the clipboard value so that its default shows.
  const std::vector<FillInVariable> submitted = {parsed[0], parsed[2], parsed[4]};
  EXPECT_EQ(complete(tpl, submitted, "CLIP").text, "To Bo CLIP d");
}

// The keys of a submitted form are pressed between the pieces of its text
// with the values in: their positions count in that text, not in the
// template, whose fields are longer or shorter than their values.
TEST(Complete, KeystrokeTokensCountInTheTextWithTheValuesIn) {
  const struct {
    std::string tpl;
    std::string value;
    std::string text;
    std::vector<std::uint64_t> starts;
  } cases[] = {
      {"%clavier&key=tab%Dear %filltext&name=who%,", "Ann", "%clavier&key=tab%Dear Ann,", {0}},
      {"Hi %filltext&name=who%!%clavier&key=tab%", "Ann", "Hi Ann!%clavier&key=tab%", {7}},
      {"%filltext&name=who%%clavier&key=tab%%clavier&key=enter%", "Bartholomew",
       "Bartholomew%clavier&key=tab%%clavier&key=enter%", {11, 28}},
      {"%filltext&name=who% \xC3\xA9%clavier&key=tab%%c%x", "\xC3\xA9", "\xC3\xA9 \xC3\xA9%clavier&key=tab%x", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tpl);
    auto parsed = parser::parse_variables(c.tpl);
    for (auto& v : parsed) {
      if (v.name == "who") v.value = c.value;
    }
    const auto done = complete(c.tpl, parsed, std::nullopt);
    EXPECT_EQ(done.text, c.text);
    std::vector<std::uint64_t> starts;
    for (const auto& key : done.keystroke_vars) {
      starts.push_back(key.start);
      EXPECT_EQ(key.end - key.start, 17u + (key.key == "enter" ? 2u : 0u));
    }
    EXPECT_EQ(starts, c.starts);
  }
}

}  // namespace
}  // namespace fillin_core::render

namespace fillin_core::render {
namespace {

// Tuesday 5 March 2024, 14:07:09, local time.
std::tm march_fifth() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_wday = 2;
  t.tm_hour = 14;
  t.tm_min = 7;
  t.tm_sec = 9;
  return t;
}

TEST(RenderDates, ADateOrATimeRendersAtOnceInItsFormat) {
  const struct {
    const char* content;
    const char* text;
  } cases[] = {
      {"Dear Sam, today is %date%.", "Dear Sam, today is 2024-03-05."},
      {"%date&format=DD.MM.YY%", "05.03.24"},
      {"%date&format=HH:mm:ss%", "14:07:09"},
      {"%date&format=dddd, D MMMM YYYY h:mm a%", "Tuesday, 5 March 2024 2:07 pm"},
      {"%date&format=ddd MMM [at] hh A%", "Tue Mar at 02 PM"},
      {"%date&format=%Y/%m/%d%", "2024/03/05"},
      {"%date&default=someday%", "someday"},
      {"from %date% to %date&format=M/D%", "from 2024-03-05 to 3/5"},
  };
  for (const auto& c : cases) {
    const auto out = render(c.content, nested::SnippetTable{}, {.now = march_fifth()});
    ASSERT_TRUE(out) << c.content;
    ASSERT_TRUE(std::holds_alternative<Rendered>(*out)) << c.content;
    EXPECT_EQ(std::get<Rendered>(*out).text, c.text) << c.content;
  }
}

TEST(RenderDates, AFormsDateIsTheDayOfItsSubmit) {
  const std::string content = "%filltext&name=who% on %date%";
  const auto out = render(content, nested::SnippetTable{}, {.now = march_fifth()});
  ASSERT_TRUE(out);
  auto submitted = std::get<FormNeeded>(*out).variables;
  submitted[0].value = "Sam";
  EXPECT_EQ(complete(content, submitted, std::nullopt, march_fifth()).text, "Sam on 2024-03-05");
}

}  // namespace
}  // namespace fillin_core::render
