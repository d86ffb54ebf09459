#include "tvl_mcp/catalogue.h"

#include <nlohmann/json.hpp>

#include "catalogue_data.h"
#include "tvl_models/json/io.h"

namespace tvl_mcp {

namespace {

// Parsed anew for each call, keeping no value between calls: a caller may
// change what it gets, and nothing of one call reaches the next. The text
// is the program's own and always reads (every test reads it), so a failure
// here is a build that broke it, which `value` stops on.
nlohmann::json list(std::string_view which) {
  nlohmann::json document = tvl_models::json::parse_tree(catalogue_data()).value();
  return std::move(document.at(which));
}

}  // namespace

nlohmann::json mcp_tools_list() {
  return list("mcp");
}

nlohmann::json get_tools_for_ai() {
  return list("ai");
}

}  // namespace tvl_mcp
