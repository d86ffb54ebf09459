#pragma once

// The records the group tools and the plug-in list answer with: one JSON
// array each, in the order of the list given, strings copied unchanged.
//
// group summary (list_groups), from a `Group`: description, isRoot (the key
//   begins with "group_root_id_"), key, prefix, snippetCount (the entries of
//   `children` that begin with "snippet_id_": direct members only), superKey,
//   title
// title-match record (find_groups_by_title): the same without isRoot
// plug-in summary (list_plugins), from a `Snippet`: description,
//   snippetKey, title (the description again)
//
// Prefixes and titles compare bytes, letter case included. Pure: safe from
// any thread, and none of them fails.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_mcp {

// One group summary a group.
nlohmann::json group_summaries(const std::vector<tvl_models::Group>& groups);

// One title-match record for each group whose title is byte for byte
// `title`; an empty array when none is.
nlohmann::json groups_with_title(const std::vector<tvl_models::Group>& groups,
                                 std::string_view title);

// One plug-in summary for each snippet whose `pluginMode` is present and
// true and, when `group_key` is given, whose `superKey` is byte for byte
// that key.
nlohmann::json plugin_summaries(const std::vector<tvl_models::Snippet>& snippets,
                                const std::optional<std::string>& group_key);

}  // namespace tvl_mcp
