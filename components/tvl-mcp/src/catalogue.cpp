#include "tvl_mcp/catalogue.h"

#include <nlohmann/json.hpp>

#include "catalogue_data.h"
#include "tvl_models/json/io.h"

namespace tvl_mcp {

namespace {

// Parsed once for the program, and copied for each caller, who may change
// what it gets: nothing of one call reaches the next. The text is the
// program's own and always reads (every test reads it), so a failure here
// is a build that broke it, which `value` stops on.
const nlohmann::json& list(std::string_view which) {
  static const nlohmann::json document = tvl_models::json::parse_tree(catalogue_data()).value();
  return document.at(which);
}

}  // namespace

nlohmann::json mcp_tools_list() {
  return list("mcp");
}

nlohmann::json get_tools_for_ai() {
  return list("ai");
}

}  // namespace tvl_mcp
