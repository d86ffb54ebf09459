#pragma once

// The records the snippet tools answer with, made from stored snippets and
// files: one JSON array each, in input order, with the filters and the
// limit that decide which snippets get a record. Strings are copied whole;
// an absent optional field is written as null (the one exception is named
// below). None of them fails.
//
// file record (get_snippet), from a `File`:
//   abbr, abbrMatch (or null), content, env, fileType (`type`, or null),
//   filename, key, language (or null)
// plug-in file record (get_plugin_snippet): the same, with the type under
//   `type` instead of `fileType`, and size (or null)
// snippet summary (list_snippets, search_snippets), from a `Snippet`:
//   description, fileCount (the keys in `files`, stored or not),
//   firstFileAbbr, firstFileContent, firstFileEnv (list_snippets with
//   content only, see below), groupKey (`superKey`), pluginMode (false when
//   absent), snippetKey
// name match record (find_snippets_by_name): description, groupKey,
//   pluginEntry (or null), pluginMode (as stored, or null), snippetKey
//
// The group filter, where there is one: none lets every snippet pass; a key
// lets pass the snippets whose `superKey` is byte for byte that key (so an
// empty key selects those with an empty `superKey`, and snippets of
// sub-groups never pass).
//
// Safe from any thread; `snippet_list_records` reads the store as the
// store's own operations allow.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_db/library.h"
#include "tvl_models/file.h"
#include "tvl_models/snippet.h"

namespace tvl_mcp {

// One file record a file.
nlohmann::json file_records(std::vector<tvl_models::File> files);

// One plug-in file record a file.
nlohmann::json plugin_file_records(std::vector<tvl_models::File> files);

// How the snippet list reads a file: the store's `get_file`, or anything
// that answers alike.
using FileReader =
    std::function<tvl_db::DbResult<std::optional<tvl_models::File>>(std::string_view key)>;

// The summaries of the first `limit` snippets that pass the group filter;
// none at all, and no snippet looked at, when `limit` is 0. With
// `include_content` each summary of a snippet with files also carries the
// content, env and abbreviation of its first file, read with `read_file`
// as its turn comes; a first file that is not stored, or whose read fails,
// leaves the three keys out and is no error. The walk stops at the
// `limit`-th summary: no later snippet is looked at or read.
nlohmann::json snippet_list_records(std::vector<tvl_models::Snippet> snippets,
                                    const std::optional<std::string>& group_key,
                                    std::uint64_t limit, bool include_content,
                                    const FileReader& read_file);

// The same over the store handle, reading with its `get_file`.
nlohmann::json snippet_list_records(std::vector<tvl_models::Snippet> snippets,
                                    const std::optional<std::string>& group_key,
                                    std::uint64_t limit, bool include_content,
                                    const tvl_db::Library& db);

// The summaries, without first-file keys, of the first `limit` snippets
// that pass the group filter.
nlohmann::json snippet_search_records(std::vector<tvl_models::Snippet> snippets,
                                      const std::optional<std::string>& group_key,
                                      std::uint64_t limit);

// The name match records of every snippet whose description is byte for
// byte `name` (no trimming, no letter case folded), that passes the group
// filter and, with `plugin_only`, whose `pluginMode` is present and true.
nlohmann::json snippet_name_records(std::vector<tvl_models::Snippet> snippets,
                                    std::string_view name,
                                    const std::optional<std::string>& group_key, bool plugin_only);

}  // namespace tvl_mcp
