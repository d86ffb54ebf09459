#include "tvl_mcp/group_records.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tvl_mcp {

namespace {

using nlohmann::json;
using tvl_models::Group;

json title_match(const Group& group) {
  const auto snippets =
      std::count_if(group.children.begin(), group.children.end(), [](const std::string& key) {
        return std::string_view(key).starts_with(tvl_models::kSnippetKeyPrefix);
      });
  json record = json::object();
  record["description"] = group.description;
  record["key"] = group.key;
  record["prefix"] = group.prefix;
  record["snippetCount"] = static_cast<std::uint64_t>(snippets);
  record["superKey"] = group.super_key;
  record["title"] = group.title;
  return record;
}

}  // namespace

json group_summaries(const std::vector<Group>& groups) {
  json out = json::array();
  for (const Group& group : groups) {
    json record = title_match(group);
    record["isRoot"] = std::string_view(group.key).starts_with(tvl_models::kRootGroupKeyPrefix);
    out.push_back(std::move(record));
  }
  return out;
}

json groups_with_title(const std::vector<Group>& groups, std::string_view title) {
  json out = json::array();
  for (const Group& group : groups) {
    if (group.title == title) out.push_back(title_match(group));
  }
  return out;
}

json plugin_summaries(const std::vector<tvl_models::Snippet>& snippets,
                      const std::optional<std::string>& group_key) {
  json out = json::array();
  for (const tvl_models::Snippet& snippet : snippets) {
    if (snippet.plugin_mode != std::optional<bool>(true)) continue;
    if (group_key && snippet.super_key != *group_key) continue;
    json record = json::object();
    record["description"] = snippet.description;
    record["snippetKey"] = snippet.key;
    record["title"] = snippet.description;
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tvl_mcp
