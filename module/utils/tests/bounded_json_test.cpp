#include "orvane_utils/bounded_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane_utils::json {
namespace {

std::string arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

TEST(BoundedJson, ReadsUpToTheAllowanceAndNamesTheFirstProblem) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<ParseError> error;  // none: the text reads
  };
  const std::vector<Case> cases = {
      {"127 arrays", arrays(127), std::nullopt},
      {"128 arrays", arrays(128), ParseError::kTooDeep},
      {"127 objects", objects(127), std::nullopt},
      {"128 objects", objects(128), ParseError::kTooDeep},
      {"inside a member", R"({"a":1,"b":)" + arrays(127) + "}", ParseError::kTooDeep},
      {"30,000 arrays", arrays(30'000), ParseError::kTooDeep},
      {"deep, then never closed", std::string(30'000, '['), ParseError::kTooDeep},
      {"broken before the depth", "[1,," + arrays(200), ParseError::kSyntax},
      {"missing value", R"({"a":})", ParseError::kSyntax},
      {"trailing text", "[] []", ParseError::kSyntax},
      {"empty", "", ParseError::kSyntax},
  };
  for (const auto& c : cases) {
    const auto tree = parse_bounded(c.text);
    if (!c.error) {
      ASSERT_TRUE(tree.has_value()) << c.name;
      EXPECT_EQ(tree->dump(), c.text) << c.name;
    } else {
      ASSERT_FALSE(tree.has_value()) << c.name;
      EXPECT_EQ(tree.error(), *c.error) << c.name;
    }
  }
  EXPECT_EQ(error_text(ParseError::kTooDeep), "recursion limit exceeded");
}

TEST(BoundedJson, AKeyGivenTwiceKeepsItsLastValue) {
  const auto tree = parse_bounded(R"({"a":1,"b":[true,null],"a":"x"})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(*tree, nlohmann::json::parse(R"({"a":"x","b":[true,null]})"));
}

}  // namespace
}  // namespace orvane_utils::json
