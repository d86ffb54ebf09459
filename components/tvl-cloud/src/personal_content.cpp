#include "tvl_cloud/personal_content.h"

#include <nlohmann/json.hpp>

#include "tvl_cloud/fork_mark.h"
#include "tvl_cloud/personal_checksum.h"
#include "canonical_writer.h"
#include "tvl_models/json/writer.h"
#include "tvl_sync/sync_store.h"

namespace tvl_cloud::personal {
namespace {

namespace json = tvl_models::json;
using detail::optional_value;
using detail::text_list;
using tvl_cloud::CloudError;

bool is_root_key(std::string_view key) {
  return key.starts_with(tvl_models::kRootGroupKeyPrefix);
}

// Keys below are written in ascending byte order, which is what the
// service and the checksum expect.
void write_snippet(json::TextWriter& w, const tvl_models::Snippet& s) {
  w.begin_object();
  w.key("createdat");
  w.string(s.created_at);
  w.key("description");
  w.string(s.description);
  w.key("files");
  text_list(w, s.files);
  w.key("key");
  w.string(s.key);
  w.key("pluginEntry");
  optional_value(w, s.plugin_entry);
  w.key("pluginMode");
  optional_value(w, s.plugin_mode);
  w.key("public");
  w.boolean(s.is_public);
  w.key("superKey");
  w.string(s.super_key);
  w.key("updatedat");
  w.string(s.updated_at);
  w.end_object();
}

void write_file(json::TextWriter& w, const tvl_models::File& f) {
  w.begin_object();
  w.key("abbr");
  w.string(f.abbr);
  w.key("abbrMatch");
  optional_value(w, f.abbr_match);
  w.key("content");
  w.string(f.content);
  w.key("env");
  w.string(f.env);
  w.key("filename");
  w.string(f.filename);
  w.key("key");
  w.string(f.key);
  w.key("language");
  optional_value(w, f.language);
  w.key("size");
  optional_value(w, f.size);
  w.key("superKey");
  w.string(f.super_key);
  w.key("type");
  optional_value(w, f.type);
  w.key("valid");
  w.integer(f.valid);
  w.key("voiceAlias");
  text_list(w, f.voice_alias);
  w.end_object();
}

void write_group(json::TextWriter& w, const tvl_models::Group& g) {
  w.begin_object();
  w.key("id");
  w.string(g.key);
  w.key("key");
  w.string(g.key);
  w.key("parent_id");
  if (g.super_key.empty() || is_root_key(g.super_key)) {
    w.null();
  } else {
    w.string(g.super_key);
  }
  w.key("prefix");
  w.string(g.prefix);
  w.key("superKey");
  w.string(g.super_key);
  w.key("title");
  w.string(g.title);
  w.end_object();
}

// The text under `key`; none when it is absent or no text. Looked up with
// `contains` and `at` rather than through `find`, whose end the optimiser
// cannot see past.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  if (!object.contains(key)) return nullptr;
  return object.at(key).get_ptr<const std::string*>();
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const std::string* text = text_member(object, key);
  return text != nullptr ? *text : std::string();
}

std::optional<tvl_models::Group> parse_group(const nlohmann::json& content) {
  if (!content.contains("group")) return std::nullopt;
  const auto& g = content.at("group");
  if (!g.is_object()) return std::nullopt;
  const std::string* id = text_member(g, g.contains("id") ? "id" : "key");
  if (id == nullptr || id->empty()) return std::nullopt;
  tvl_models::Group group;
  group.key = *id;
  // An explicit parent_id wins over superKey even when null, which is how
  // the builder says "directly under the root".
  group.super_key = text_or_empty(g, g.contains("parent_id") ? "parent_id" : "superKey");
  group.title = text_or_empty(g, "title");
  group.prefix = text_or_empty(g, "prefix");
  return group;
}

}  // namespace

std::string build_personal_gist_payload(const tvl_models::Snippet& snippet,
                                        const std::vector<tvl_models::File>& files,
                                        const std::optional<tvl_models::Group>& group) {
  std::size_t size = snippet.description.size() + 256;
  for (const auto& f : files) size += f.content.size() + f.filename.size() + 256;
  json::TextWriter w(size);
  w.begin_object();
  w.key("files");
  w.begin_array();
  for (const auto& f : files) {
    if (is_eligible_file(f)) write_file(w, f);
  }
  w.end_array();
  w.key("group");
  if (group) {
    write_group(w, *group);
  } else {
    w.null();
  }
  w.key("snippet");
  write_snippet(w, snippet);
  w.end_object();
  return std::move(w).take();
}

json::Result<tvl_models::Snippet> snippet_from_json_value(const nlohmann::json& value) {
  return tvl_models::Snippet::from_value(value);
}

json::Result<tvl_models::File> file_from_json_value(const nlohmann::json& value) {
  return tvl_models::File::from_value(value);
}

tvl_cloud::CloudResult<ParsedGistContent> parse_gist_content(const nlohmann::json& content) {
  if (!content.is_object() || !content.contains("snippet")) {
    return std::unexpected(CloudError::api(0, "invalid_gist", "gist JSON missing snippet"));
  }
  auto snippet = snippet_from_json_value(content.at("snippet"));
  if (!snippet) return std::unexpected(CloudError::json(snippet.error().text()));
  ParsedGistContent parsed{.snippet = std::move(*snippet)};
  if (content.contains("files") && content.at("files").is_array()) {
    const auto& files = content.at("files");
    parsed.files.reserve(files.size());
    for (const auto& element : files) {
      auto file = file_from_json_value(element);
      if (!file) return std::unexpected(CloudError::json(file.error().text()));
      // Where a file expands and its hot key belong to this device.
      file->expand_in.reset();
      file->hotkey.reset();
      parsed.files.push_back(std::move(*file));
    }
  }
  parsed.group = parse_group(content);
  return parsed;
}

tvl_cloud::CloudResult<std::string> canonical_from_detail(
    const tvl_cloud::PersonalGistDetail& detail) {
  auto parsed = parse_gist_content(detail.content);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return gist_sync_checksum(parsed->snippet, parsed->files);
}

bool detail_has_fork_mark(const tvl_cloud::PersonalGistDetail& detail) {
  const auto parsed = parse_gist_content(detail.content);
  return parsed && should_skip_push_clone(parsed->snippet, parsed->files);
}

tvl_cloud::CloudResult<std::vector<tvl_models::File>> collect_files(
    const tvl_sync::SyncStore& db, const tvl_models::Snippet& snippet) {
  std::vector<tvl_models::File> out;
  out.reserve(snippet.files.size());
  for (const auto& key : snippet.files) {
    auto file = db.library().get_file(key);
    if (!file) return std::unexpected(CloudError::from(file.error()));
    if (*file && (*file)->valid != 0) out.push_back(std::move(**file));
  }
  return out;
}

}  // namespace tvl_cloud::personal
