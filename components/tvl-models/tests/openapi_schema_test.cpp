// The published component schemas, compared with the golden files beside
// this test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/openapi_schema.h"
#include "tvl_models/snippet.h"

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

// The JSON type name of a written value, as a schema names it.
std::string type_name(const nlohmann::ordered_json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

bool fits(const nlohmann::ordered_json& value, const nlohmann::ordered_json& property) {
  if (property.contains("$ref")) return value.is_object();
  if (property.contains("oneOf")) {
    for (const auto& choice : property["oneOf"]) {
      if (fits(value, choice)) return true;
    }
    return false;
  }
  const auto& type = property["type"];
  const std::string name = type_name(value);
  if (type.is_string()) return type == name;
  for (const auto& one : type) {
    if (one == name) return true;
  }
  return false;
}

// The published properties are the keys the writers write, in their order,
// and every written value, none or set, fits its property's type.
TEST(OpenApiSchema, PropertiesAreTheWrittenKeysAndTypes) {
  Group group;
  group.expand_when = "any";
  group.trigger_keys = std::vector<std::string>{"Tab"};
  group.enable_need_trigger_key = true;
  group.cloud_shared_group_id = "org_group_1";  // written only when set
  Snippet snippet;
  snippet.gid = "g";
  snippet.files = {"file_id_1"};
  snippet.raw_url = "https://example.invalid/g";
  snippet.plugin_mode = true;
  snippet.plugin_entry = "file_id_1";
  File file;
  file.type = "text";
  file.language = "en";
  file.size = "12";
  file.abbr_match = "ignore";
  file.expand_in = ExpandIn{"@", {"code"}};
  file.hotkey = "Ctrl+1";
  file.voice_alias = {"mail"};
  struct Case {
    std::string_view name;
    nlohmann::ordered_json schema;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"Group set", openapi::group_schema(), group.serialize()},
      {"Group defaults", openapi::group_schema(), Group{}.serialize()},
      {"Snippet set", openapi::snippet_schema(), snippet.serialize()},
      {"Snippet defaults", openapi::snippet_schema(), Snippet{}.serialize()},
      {"File set", openapi::file_schema(), file.serialize()},
      {"File defaults", openapi::file_schema(), File{}.serialize()},
      {"ExpandIn", openapi::expand_in_schema(), ExpandIn{"-", {"term"}}.serialize()},
  };
  for (const auto& c : cases) {
    const auto written = nlohmann::ordered_json::parse(c.written);
    const auto& properties = c.schema["properties"];
    std::vector<std::string> written_keys;
    for (const auto& [key, value] : written.items()) {
      written_keys.push_back(key);
      ASSERT_TRUE(properties.contains(key)) << c.name << ": " << key;
      EXPECT_TRUE(fits(value, properties[key])) << c.name << ": " << key << " = " << value.dump();
    }
    std::vector<std::string> published_keys;
    for (const auto& [key, value] : properties.items()) published_keys.push_back(key);
    if (c.name != "Group defaults") {
      EXPECT_EQ(published_keys, written_keys) << c.name;
    }
    for (const auto& key : c.schema["required"]) {
      EXPECT_TRUE(written.contains(key)) << c.name << ": " << key;
    }
  }
}

}  // namespace
}  // namespace tvl_models
