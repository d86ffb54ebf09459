#pragma once

// The pure half of gist sync: how a snippet's files and metadata become a
// gist's files and description, and how a gist's files and metadata come
// back. The metadata travels as one extra file, "tavrel-meta.json", in
// every gist; the reader still understands two older forms the program
// never writes (metadata after "|-|" in the description, attributes after
// "&env=", "&abbr=", "&label=" in a file name). Nothing here touches the
// network; the file readers read the store. (A run's failure summary is
// `summarize_failures` of report.h.)

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tvl_models/description_encode.h"
#include "tvl_models/file.h"
#include "tvl_models/snippet.h"
#include "tvl_sync/code_host.h"
#include "tvl_sync/error.h"

namespace tvl_db {
class Library;
}

namespace tvl_sync {

class PluginHook;
class SyncStore;
}

namespace tvl_sync::gist {

// --- metadata (the metadata file and the older forms) ---------------------

// The metadata file's text: an entry per file whose name and content are
// not blank (a later same-named file replaces an earlier one), the group
// path and the description as stored, and the snippet's key when one is
// given. Compact JSON.
SyncResult<std::string> encode_metadata_file(const std::vector<tvl_models::File>& files, std::string_view tag,
                                             std::string_view description, std::string_view key = {});

// The lenient reader: keys in any order, unknown ones skipped, absent ones
// defaulted, an array of up to three values in place of the object; a key
// given twice and trailing characters are errors.
tvl_models::json::Result<tvl_models::DescriptionEncode> read_description_encode(std::string_view text);

// The description to use locally and the metadata: from the metadata file
// when it reads, else from the part after the first "|-|" of the
// description (the description then being the part before it), else none
// with the description whole. Never fails; what does not read is logged.
std::pair<std::string, std::optional<tvl_models::DescriptionEncode>> extract_gist_metadata(const CommonGist& gist);

// The description trimmed, else the first file name that is not blank
// (trimmed), else "Tavrel"; cut to `limit` characters (at least 1).
std::string truncate_gist_description(std::string_view description, const std::vector<std::string>& file_names,
                                      std::size_t limit);
// GitHub and GitLab: whole.
std::string gist_description(std::string_view description, const std::vector<tvl_models::File>& files);
// Gitee: at most 255 characters.
std::string gitee_gist_description(std::string_view description, const std::vector<tvl_models::File>& files);

struct FileNameAttrs {
  std::string name;
  std::optional<std::string> env;
  std::optional<std::string> abbr;
  std::optional<std::string> label;

  bool operator==(const FileNameAttrs&) const = default;
};
FileNameAttrs parse_file_name_attrs(std::string_view file_name);

struct ParsedGistFile {
  std::optional<std::int64_t> size;
  std::string name;
  std::string env;
  std::string abbr;
  std::string content;
  std::vector<std::string> voice_alias;
  std::optional<std::string> raw_url;
  std::optional<std::string> type;

  bool operator==(const ParsedGistFile&) const = default;
};
// One record per gist file but the metadata file, its env and abbreviation
// from the metadata first, then from its file name.
std::vector<ParsedGistFile> parse_gist_files(const std::map<std::string, CommonGistFile>& files,
                                             const std::optional<tvl_models::DescriptionEncode>& metadata);

// --- snippets as gist input ------------------------------------------------

// The snippets a push handles, in order: a `flag` other than 0, and a group
// that is not switched off (a group that is missing or cannot be read
// keeps the snippet).
std::vector<tvl_models::Snippet> filter_pending_snippets(const std::vector<tvl_models::Snippet>& snippets,
                                                         const tvl_db::Library& library);

// A snippet's files for a create: valid, not blank in name or content, and
// for a plug-in whose files live outside the snippet (the hook says so)
// its manifest only. Missing records are skipped. Errors: Database.
SyncResult<std::vector<tvl_models::File>> get_snippet_files(const SyncStore& db,
                                                            const PluginHook& hook,
                                                            const tvl_models::Snippet& snippet);
// The same for an update: files marked not valid and blank ones too (the
// update removes those from the gist).
SyncResult<std::vector<tvl_models::File>> get_all_snippet_files(const SyncStore& db,
                                                                const PluginHook& hook,
                                                                const tvl_models::Snippet& snippet);

// The gist's files in the snippet's order, by name as stored: blank
// content goes as " " (a host refuses an empty file); a later same-named
// file replaces the earlier one in its place.
GistFiles files_to_gist_input(const std::vector<tvl_models::File>& files);
// The same, then each name to delete (sorted, each once) marked for
// deletion, in its place when it is also a file: deletions win.
GistFiles files_to_gist_input_with_deletions(const std::vector<tvl_models::File>& files,
                                             std::vector<std::string> deleted);

}  // namespace tvl_sync::gist
