// The published component schemas, compared with the golden files beside
// this test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tvl_models/openapi_schema.h"

namespace tvl_models {
namespace {

// Set TVL_UPDATE_GOLDEN=1 to rewrite the golden files from the code (then
// review the difference before committing it).
std::string golden(const std::string& name, const nlohmann::ordered_json& actual) {
  const std::string path = std::string(TVL_MODELS_GOLDEN_DIR) + "/" + name;
  if (std::getenv("TVL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << actual.dump(2) << "\n";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OpenApiSchema, MatchesGoldenFiles) {
  EXPECT_EQ(openapi::group_schema().dump(2) + "\n", golden("group.schema.json", openapi::group_schema()));
  EXPECT_EQ(openapi::expand_in_schema().dump(2) + "\n", golden("expand_in.schema.json", openapi::expand_in_schema()));
  EXPECT_EQ(openapi::snippet_schema().dump(2) + "\n", golden("snippet.schema.json", openapi::snippet_schema()));
  EXPECT_EQ(openapi::file_schema().dump(2) + "\n", golden("file.schema.json", openapi::file_schema()));
}

TEST(OpenApiSchema, References) {
  auto group = openapi::group_references();
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0].first, "ExpandIn");
  EXPECT_EQ(group[0].second, openapi::expand_in_schema());
  EXPECT_EQ(openapi::file_references().size(), 1u);
  EXPECT_TRUE(openapi::snippet_references().empty());
  EXPECT_EQ(openapi::group_schema()["properties"]["expandIn"],
            nlohmann::ordered_json::parse(R"({"$ref":"#/components/schemas/ExpandIn"})"));
  EXPECT_EQ(openapi::group_schema()["required"].size(), 8u);
}

}  // namespace
}  // namespace tvl_models
