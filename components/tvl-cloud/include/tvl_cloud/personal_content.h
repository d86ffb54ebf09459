#pragma once

// The document the service keeps for each personal snippet: its record, the
// records of its files and a short form of its group, under "files",
// "group" and "snippet", written compactly with every object's keys in byte
// order, so that the same records always give the same bytes. The gist id,
// web address and flag of the snippet and the scope and hot key of its files
// stay on this device. Pure, except `collect_files`, which reads the store.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tvl_cloud/error.h"
#include "tvl_cloud/personal.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_sync {
class SyncStore;
}

namespace tvl_cloud::personal {

struct ParsedGistContent {
  tvl_models::Snippet snippet;
  std::vector<tvl_models::File> files;  // scope and hot key none
  // Not a stored group: a default one with only its key, parent, title and
  // prefix from the document.
  std::optional<tvl_models::Group> group;
};

// The document of a snippet, its files (invalid ones and those of a blank
// content left out; the snippet still lists their keys) and its
// group (null when none). Never fails for records the store holds.
std::string build_personal_gist_payload(const tvl_models::Snippet& snippet,
                                        const std::vector<tvl_models::File>& files,
                                        const std::optional<tvl_models::Group>& group);

// The records of a downloaded document. Fails with the API error
// "invalid_gist" ("gist JSON missing snippet") when it is no object or has
// no snippet, and with the JSON error when the snippet or a file does not
// read; a group that is missing or unusable gives none, never an error.
tvl_cloud::CloudResult<ParsedGistContent> parse_gist_content(const nlohmann::json& content);

// The checksum the detail's snippet would have here (`gist_sync_checksum`
// of its parsed snippet and files), or the parse's error.
tvl_cloud::CloudResult<std::string> canonical_from_detail(const tvl_cloud::PersonalGistDetail& detail);

// True when the detail's description or a file name bears the fork mark; a
// document that does not parse counts as unmarked.
bool detail_has_fork_mark(const tvl_cloud::PersonalGistDetail& detail);

// A snippet or a file from a JSON object or array; any other value fails
// with the reader's invalid-type error.
tvl_models::json::Result<tvl_models::Snippet> snippet_from_json_value(const nlohmann::json& value);
tvl_models::json::Result<tvl_models::File> file_from_json_value(const nlohmann::json& value);

// The snippet's stored files in the order it lists them, skipping keys with
// no file and invalid files. Fails only with the store's error.
tvl_cloud::CloudResult<std::vector<tvl_models::File>> collect_files(
    const tvl_sync::SyncStore& db, const tvl_models::Snippet& snippet);

}  // namespace tvl_cloud::personal
