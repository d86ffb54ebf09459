#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fillin_core/parser.h"
#include "fillin_core/render.h"
#include "fillin_core/types.h"

namespace fillin_core {
namespace {

constexpr const char* kAllNull =
    R"({"varType":"text","raw":"%filltext%","start":0,"end":10,"row":0,"colStart":0,"colEnd":10,)"
    R"("name":"var_0","default":null,"width":null,"rows":null,"isCheck":null,"options":null,)"
    R"("info":null,"format":null,"lang":null,"calc":null,"expr":null,"key":null,"modifiers":null,"value":null})";

TEST(VariableJson, WritesAllTwentyOneKeysInOrder) {
  const auto v = parser::parse_variables("%filltext%");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].serialize(), kAllNull);
  const auto back = FillInVariable::from_json(kAllNull);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, v[0]);
}

TEST(VariableJson, RoundTripsEveryField) {
  auto v = parser::parse_variables(
      "%fillmenu&name=n&default=d&width=3&rows=4&isCheck=1&opt=a&opt=b&info=i&case=upper&lang=l"
      "&calc=-5&expr=e&key=k%")[0];
  v.modifiers = std::vector<std::string>{"cmd"};
  v.value = "chosen";
  const auto back = FillInVariable::from_json(v.serialize());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

struct ReadCase {
  const char* label;
  std::string json;
  std::string error_part;  // empty: must read
};

std::string object_with(const std::string& extra) {
  return R"({"varType":"datePicker","raw":"r","start":1,"end":2,"row":0,"colStart":1,"colEnd":2,"name":"n")" +
         extra + "}";
}

TEST(VariableJson, ReadingRules) {
  const std::string array21 =
      R"(["menu","r",1,2,0,1,2,"n",null,null,null,null,["a"],null,null,null,null,null,null,null,"v"])";
  const std::string array20 = R"(["menu","r",1,2,0,1,2,"n",null,null,null,null,null,null,null,null,null,null,null,null])";
  const std::vector<ReadCase> cases = {
      {"object", object_with(""), ""},
      {"extra key ignored", object_with(R"(,"extra":[1,2])"), ""},
      {"null isCheck", object_with(R"(,"isCheck":null)"), ""},
      {"width at the limit", object_with(R"(,"width":4294967295)"), ""},
      {"kind as a one-key map", R"({"varType":{"menu":null},"raw":"r","start":1,"end":2,"row":0,"colStart":1,"colEnd":2,"name":"n"})", ""},
      {"array form", array21, ""},
      {"missing name", R"({"varType":"text","raw":"r","start":1,"end":2,"row":0,"colStart":1,"colEnd":2})",
       "missing field `name`"},
      {"missing raw and start names raw", R"({"varType":"text","end":2,"row":0,"colStart":1,"colEnd":2,"name":"n"})",
       "missing field `raw`"},
      {"kind with other capitals", R"({"varType":"DatePicker","raw":"r","start":1,"end":2,"row":0,"colStart":1,"colEnd":2,"name":"n"})",
       "unknown variant `DatePicker`"},
      {"isCheck as a string", object_with(R"(,"isCheck":"true")"), "invalid type"},
      {"width too large", object_with(R"(,"width":4294967296)"), "u32"},
      {"negative position", R"({"varType":"text","raw":"r","start":-1,"end":2,"row":0,"colStart":1,"colEnd":2,"name":"n"})",
       "invalid"},
      {"20 elements", array20, "struct FillInVariable with 21 elements"},
      {"a number", "7", "struct FillInVariable"},
      {"kind as a two-key map", R"({"varType":{"menu":null,"text":null},"raw":"r","start":1,"end":2,"row":0,"colStart":1,"colEnd":2,"name":"n"})",
       ""},
  };
  for (const auto& c : cases) {
    const auto got = FillInVariable::from_json(c.json);
    if (c.error_part.empty() && std::string(c.label) != "kind as a two-key map") {
      EXPECT_TRUE(got) << c.label << ": " << (got ? "" : got.error().message());
    } else if (!c.error_part.empty()) {
      ASSERT_FALSE(got) << c.label;
      EXPECT_NE(got.error().message().find(c.error_part), std::string::npos)
          << c.label << ": " << got.error().message();
    } else {
      EXPECT_FALSE(got) << c.label;
    }
  }
  const auto from_array = FillInVariable::from_json(array21);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->varType, FillInType::menu);
  EXPECT_EQ(from_array->options, std::vector<std::string>{"a"});
  EXPECT_EQ(from_array->value, "v");
}

TEST(VariableJson, AListFailsOnItsFirstBadElement) {
  EXPECT_TRUE(variables_from_json("[" + object_with("") + "," + object_with("") + "]"));
  EXPECT_FALSE(variables_from_json("[" + object_with("") + ",3]"));
}

TEST(RequestJson, DateOnlyTemplateWritesEmptyLists) {
  // A request always carries every token of its content; a content whose only
  // token is a date token still shows the form.
  const FillInRequest request{"id", "x", "plain", {}, {}};
  EXPECT_EQ(request.serialize(), R"({"requestId":"id","content":"x","env":"plain","variables":[],"switches":[]})");
}

TEST(RequestJson, SwitchesAndCasesKeepTheirKeyOrder) {
  const auto outcome = render::render("%fillswitch&name=g%%fillcase&opt=a%A%fillend%", nested::SnippetTable{});
  ASSERT_TRUE(outcome);
  auto form = std::get<render::FormNeeded>(*outcome);
  const auto request = render::make_request("id", form, "plain");
  const auto value = nlohmann::ordered_json::parse(request.serialize());
  EXPECT_EQ(value["switches"].dump(),
            R"([{"name":"g","tokenStart":0,"tokenEnd":19,"endTokenStart":36,"endTokenEnd":45,)"
            R"("cases":[{"opt":"a","tokenStart":19,"tokenEnd":35,"bodyStart":35,"bodyEnd":36}]}])");
  EXPECT_EQ(value["variables"][0]["options"], nlohmann::ordered_json::array({"a"}));
  EXPECT_EQ(value["variables"][0]["default"], "a");
}

}  // namespace
}  // namespace fillin_core
