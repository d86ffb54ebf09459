// The API's description, compared with the golden file byte for byte.
// Set TVL_UPDATE_GOLDEN=1 to rewrite the golden file from the code (then
// read the difference before committing it).

#include "tvl_local_api/openapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace tvl_local_api {
namespace {

std::string golden_text() {
  const std::string path = std::string(TVL_LOCAL_API_GOLDEN_DIR) + "/openapi.json";
  if (std::getenv("TVL_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << openapi_json();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

TEST(OpenApiDocument, EqualsTheGoldenFileEveryTime) {
  const std::string first = openapi_json();
  EXPECT_EQ(first, golden_text());
  EXPECT_EQ(openapi_json(), first);
}

TEST(OpenApiDocument, HoldsTheFivePathsAndSchemasInByteOrder) {
  const auto doc = nlohmann::ordered_json::parse(openapi_json());
  EXPECT_EQ(member_names(doc),
            (std::vector<std::string>{"openapi", "info", "paths", "components"}));
  EXPECT_EQ(member_names(doc["paths"]),
            (std::vector<std::string>{"/api/files/{key}", "/api/groups", "/api/groups/{key}",
                                      "/api/snippets", "/api/snippets/{key}"}));
  EXPECT_EQ(member_names(doc["components"]), std::vector<std::string>{"schemas"});
  EXPECT_EQ(member_names(doc["components"]["schemas"]),
            (std::vector<std::string>{"ApiError", "ExpandIn", "File", "Group", "Snippet"}));
  EXPECT_EQ(doc["info"]["license"], (nlohmann::ordered_json{{"name", ""}}));
  for (const char* list : {"/api/groups", "/api/snippets"}) {
    const auto& get = doc["paths"][list]["get"];
    EXPECT_FALSE(get.contains("parameters")) << list;
    EXPECT_EQ(member_names(get["responses"]), (std::vector<std::string>{"200", "500"})) << list;
  }
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [status, response] : item["get"]["responses"].items()) {
      EXPECT_EQ(response["description"], "") << path << " " << status;
    }
  }
  // Free-named members are written in byte order wherever they occur.
  for (const auto& [name, schema] : doc["components"]["schemas"].items()) {
    if (!schema.contains("properties")) continue;
    auto names = member_names(schema["properties"]);
    EXPECT_TRUE(std::ranges::is_sorted(names)) << name;
  }
}

TEST(OpenApiDocument, WritesNonAsciiTextAsItIs) {
  const std::string& text = openapi_json();
  EXPECT_NE(text.find(R"("description": "错误响应体")"), std::string::npos);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_EQ(text.find("\"servers\""), std::string::npos);
  EXPECT_NE(text.find("\n  \"info\": {\n    \"title\""), std::string::npos);
}

}  // namespace
}  // namespace tvl_local_api
