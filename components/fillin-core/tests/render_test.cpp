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
}

TEST(Render, NestedSnippetsAreResolvedFirst) {
  const auto out = render("At %s:addr%.", library());
  ASSERT_TRUE(out);
  const auto& r = std::get<Rendered>(*out);
  EXPECT_EQ(r.template_text, "At Main St %c%1.");
  EXPECT_EQ(r.text, "At Main St 1.");
  EXPECT_EQ(r.tabstops, std::vector<std::size_t>{2});
}

TEST(Render, FieldsOrADateNeedTheForm) {
  const std::vector<std::string> form = {"%s:sig%", "%date&format=%Y%", "%fillswitch%%fillend%",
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
  for (const std::string content : {"%filltop%x", "%clavier&key=a%", "%c%", "%cv%"}) {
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

}  // namespace
}  // namespace fillin_core::render
