#include "tvl_local_api/openapi.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_models/openapi_schema.h"

namespace tvl_local_api {

namespace {

using Json = nlohmann::ordered_json;

Json reference(std::string_view name) {
  return Json{{"$ref", "#/components/schemas/" + std::string(name)}};
}

// The properties of an object schema are keyed by free names, which the
// document lists in byte order; the record schemas list them as the record
// declares them.
void sort_properties(Json& schema) {
  if (!schema.is_object() && !schema.is_array()) return;
  for (auto& [name, value] : schema.items()) {
    if (schema.is_object() && name == "properties" && value.is_object()) {
      std::vector<std::pair<std::string, Json>> members;
      for (auto& [property, property_schema] : value.items()) {
        members.emplace_back(property, std::move(property_schema));
      }
      std::ranges::sort(members, {}, &std::pair<std::string, Json>::first);
      value = Json::object();
      for (auto& [property, property_schema] : members)
        value[property] = std::move(property_schema);
    }
    sort_properties(value);
  }
}

Json json_response(Json schema) {
  return Json{{"description", ""},
              {"content", Json{{"application/json", Json{{"schema", std::move(schema)}}}}}};
}

struct Operation {
  std::string_view path;
  std::string_view id;
  std::string_view key_description;  // empty for the list routes
  std::string_view schema;
  bool list = false;
};

Json operation(const Operation& op) {
  Json out{{"operationId", op.id}};
  if (!op.key_description.empty()) {
    out["parameters"] = Json::array({Json{{"name", "key"},
                                          {"in", "path"},
                                          {"description", op.key_description},
                                          {"required", true},
                                          {"schema", Json{{"type", "string"}}}}});
  }
  Json ok = reference(op.schema);
  if (op.list) ok = Json{{"type", "array"}, {"items", std::move(ok)}};
  Json responses{{"200", json_response(std::move(ok))}};
  if (!op.list) responses["404"] = json_response(reference("ApiError"));
  responses["500"] = json_response(reference("ApiError"));
  out["responses"] = std::move(responses);
  return out;
}

Json api_error_schema() {
  return Json{{"type", "object"},
              {"description", "错误响应体"},
              {"required", Json::array({"message"})},
              {"properties", Json{{"message", Json{{"type", "string"}}}}}};
}

std::string build() {
  // Listed in the byte order of their paths, which is the order written.
  constexpr Operation kOperations[] = {
      {"/api/files/{key}", "get_file", "File key", "File", false},
      {"/api/groups", "list_groups", "", "Group", true},
      {"/api/groups/{key}", "get_group", "Group key", "Group", false},
      {"/api/snippets", "list_snippets", "", "Snippet", true},
      {"/api/snippets/{key}", "get_snippet", "Snippet key", "Snippet", false},
  };
  Json paths = Json::object();
  for (const auto& op : kOperations) paths[std::string(op.path)] = Json{{"get", operation(op)}};

  // Named schemas by name, written in byte order of the names.
  std::map<std::string, Json> named;
  const auto add = [&](std::string name, Json schema,
                       const std::vector<tvl_models::openapi::Component>& references) {
    for (const auto& [ref_name, ref_schema] : references) named[ref_name] = ref_schema;
    named[std::move(name)] = std::move(schema);
  };
  add("Group", tvl_models::openapi::group_schema(), tvl_models::openapi::group_references());
  add("Snippet", tvl_models::openapi::snippet_schema(), tvl_models::openapi::snippet_references());
  add("File", tvl_models::openapi::file_schema(), tvl_models::openapi::file_references());
  add("ApiError", api_error_schema(), {});
  Json schemas = Json::object();
  for (auto& [name, schema] : named) {
    sort_properties(schema);
    schemas[name] = std::move(schema);
  }

  Json document{
      {"openapi", "3.1.0"},
      {"info", Json{{"title", "Tavrel Local API"},
                    {"description", "Read-only API for groups, snippets, files (current account)"},
                    {"license", Json{{"name", ""}}},
                    {"version", "0.1.0"}}},
      {"paths", std::move(paths)},
      {"components", Json{{"schemas", std::move(schemas)}}},
  };
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace

const std::string& openapi_json() {
  static const std::string document = build();
  return document;
}

}  // namespace tvl_local_api
