#pragma once

// The shared group content document: the one JSON text in which a shared
// group travels with its snippets and their files. Written with every
// object's keys in ascending byte order, pretty with two spaces:
//
//   {"files": [...], "groups": [the group], "snippets": [...],
//    "timestamp": "<RFC 3339, +00:00>", "version": "1.0"}
//
// The group leaves out `triggerKeys`, `enableNeedTriggerKey`, `expandIn`
// and `cloudSharedGroupId` and carries the prefix it is shared with; each
// snippet leaves out `gid` and `rawurl` and has `flag` 0; each file leaves
// out `expandIn` and `hotkey`. Pure functions (the builder reads the
// clock); safe from any thread.

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_cloud/error.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_cloud {

struct SharedGroupContent {
  // Under the service's id, with the prefix the service gives it, scope
  // "*" with no applications, and none of the keys the document leaves out.
  tvl_models::Group group;
  std::vector<tvl_models::Snippet> snippets;  // gid and rawurl none, flag 0
  std::vector<tvl_models::File> files;        // the live ones, expandIn and hotkey none
  // The key the group had where it was shared from, when it is a personal
  // group's ("group_id_…").
  std::optional<std::string> source_group_key;
};

// The document of `group` (its `children` already reduced to its direct
// snippets), `snippets` in order and `files` in order, of which those with
// a blank filename or content or with `valid` 0 are left out. Json when the
// records cannot be written.
CloudResult<std::string> build_shared_group_content(
    const tvl_models::Group& group, const std::vector<tvl_models::Snippet>& snippets,
    const std::vector<tvl_models::File>& files, std::string_view prefix);

// Reads a document received for the shared group `server_id`, which the
// service shares with `prefix`. Only the first group is used, and it is
// kept under `server_id` (a different key in the document is logged).
// Errors: Json for text or records that do not read; Api with status 0
// and code "unsupported_version" when `version` is not the string "1.0",
// "empty_group" without a group, "foreign_snippet" for a snippet whose
// `superKey` is not the document's group and "foreign_file" for a live
// file whose snippet is not in the document or does not list it: a
// document must not slip another group's records into this device's
// store.
CloudResult<SharedGroupContent> parse_shared_group_content(std::string_view content,
                                                           std::string_view server_id,
                                                           std::string_view prefix);

// `value` without `keys` when it is an object; any other value unchanged.
void strip_keys(nlohmann::json& value, std::initializer_list<std::string_view> keys);
// The elements of `value[key]` moved out when that is an array (an empty
// array left in its place); otherwise none.
std::vector<nlohmann::json> take_array(nlohmann::json& value, std::string_view key);
// A group from a parsed object or array; any other value fails naming
// "struct Group".
tvl_models::json::Result<tvl_models::Group> group_from_json_value(const nlohmann::json& value);

}  // namespace tvl_cloud
