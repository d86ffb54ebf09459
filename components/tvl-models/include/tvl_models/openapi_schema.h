#pragma once

// The OpenAPI component schemas of the library records, which the local HTTP
// API publishes. `Group` and `File` refer to the component `ExpandIn`;
// whoever publishes them publishes that component with them.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tvl_models::openapi {

// A named component schema.
using Component = std::pair<std::string, nlohmann::ordered_json>;

nlohmann::ordered_json group_schema();
nlohmann::ordered_json expand_in_schema();
nlohmann::ordered_json snippet_schema();
nlohmann::ordered_json file_schema();

// The further components each schema refers to: `ExpandIn` for `Group` and
// `File`, none for `Snippet`.
std::vector<Component> group_references();
std::vector<Component> file_references();
std::vector<Component> snippet_references();

}  // namespace tvl_models::openapi
