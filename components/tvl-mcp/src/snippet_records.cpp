#include "tvl_mcp/snippet_records.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tvl_mcp {

namespace {

using nlohmann::json;
using tvl_models::File;
using tvl_models::Snippet;

json text_or_null(std::optional<std::string>&& value) {
  if (!value) return nullptr;
  return std::move(*value);
}

bool passes_group(const Snippet& snippet, const std::optional<std::string>& group_key) {
  return !group_key || snippet.super_key == *group_key;
}

// The keys a file record and a plug-in file record share.
json common_file_record(File&& file) {
  json record = json::object();
  record["abbr"] = std::move(file.abbr);
  record["abbrMatch"] = text_or_null(std::move(file.abbr_match));
  record["content"] = std::move(file.content);
  record["env"] = std::move(file.env);
  record["filename"] = std::move(file.filename);
  record["key"] = std::move(file.key);
  record["language"] = text_or_null(std::move(file.language));
  return record;
}

json summary(Snippet&& snippet) {
  json record = json::object();
  record["description"] = std::move(snippet.description);
  record["fileCount"] = static_cast<std::uint64_t>(snippet.files.size());
  record["groupKey"] = std::move(snippet.super_key);
  record["pluginMode"] = snippet.plugin_mode.value_or(false);
  record["snippetKey"] = std::move(snippet.key);
  return record;
}

// The summaries of the first `limit` snippets that pass, each finished by
// `with_first_file` before the next snippet is looked at.
template <class WithFirstFile>
json summaries(std::vector<Snippet>&& snippets, const std::optional<std::string>& group_key,
               std::uint64_t limit, WithFirstFile with_first_file) {
  json out = json::array();
  if (limit == 0) return out;
  std::uint64_t made = 0;
  for (Snippet& snippet : snippets) {
    if (!passes_group(snippet, group_key)) continue;
    std::optional<std::string> first_key;
    if (!snippet.files.empty()) first_key = snippet.files.front();
    json record = summary(std::move(snippet));
    with_first_file(record, first_key);
    out.push_back(std::move(record));
    if (++made == limit) break;
  }
  return out;
}

}  // namespace

json file_records(std::vector<File> files) {
  json out = json::array();
  for (File& file : files) {
    std::optional<std::string> type = std::move(file.type);
    json record = common_file_record(std::move(file));
    record["fileType"] = text_or_null(std::move(type));
    out.push_back(std::move(record));
  }
  return out;
}

json plugin_file_records(std::vector<File> files) {
  json out = json::array();
  for (File& file : files) {
    std::optional<std::string> type = std::move(file.type);
    std::optional<std::string> size = std::move(file.size);
    json record = common_file_record(std::move(file));
    record["size"] = text_or_null(std::move(size));
    record["type"] = text_or_null(std::move(type));
    out.push_back(std::move(record));
  }
  return out;
}

json snippet_list_records(std::vector<Snippet> snippets,
                          const std::optional<std::string>& group_key, std::uint64_t limit,
                          bool include_content, const FileReader& read_file) {
  return summaries(std::move(snippets), group_key, limit,
                   [&](json& record, const std::optional<std::string>& first_key) {
                     if (!include_content || !first_key) return;
                     // A missing file and a failed read leave the summary as it is:
                     // one unreadable file must not cost the client the whole list.
                     auto file = read_file(*first_key);
                     if (!file || !*file) return;
                     record["firstFileAbbr"] = std::move((*file)->abbr);
                     record["firstFileContent"] = std::move((*file)->content);
                     record["firstFileEnv"] = std::move((*file)->env);
                   });
}

json snippet_list_records(std::vector<Snippet> snippets,
                          const std::optional<std::string>& group_key, std::uint64_t limit,
                          bool include_content, const tvl_db::Library& db) {
  return snippet_list_records(std::move(snippets), group_key, limit, include_content,
                              [&db](std::string_view key) { return db.get_file(key); });
}

json snippet_search_records(std::vector<Snippet> snippets,
                            const std::optional<std::string>& group_key, std::uint64_t limit) {
  return summaries(std::move(snippets), group_key, limit,
                   [](json&, const std::optional<std::string>&) {});
}

json snippet_name_records(std::vector<Snippet> snippets, std::string_view name,
                          const std::optional<std::string>& group_key, bool plugin_only) {
  json out = json::array();
  for (Snippet& snippet : snippets) {
    if (snippet.description != name || !passes_group(snippet, group_key)) continue;
    if (plugin_only && snippet.plugin_mode != std::optional<bool>(true)) continue;
    json record = json::object();
    record["description"] = std::move(snippet.description);
    record["groupKey"] = std::move(snippet.super_key);
    record["pluginEntry"] = text_or_null(std::move(snippet.plugin_entry));
    record["pluginMode"] = snippet.plugin_mode ? json(*snippet.plugin_mode) : json(nullptr);
    record["snippetKey"] = std::move(snippet.key);
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tvl_mcp
