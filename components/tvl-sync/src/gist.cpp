#include "tvl_sync/gist.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "orvane_utils/quoted.h"
#include "orvane_utils/text.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync::gist {
namespace {

constexpr std::string_view kGistTarget = "tvl_sync::gist";
constexpr std::size_t kPreviewChars = 160;
constexpr std::size_t kGiteeDescriptionChars = 255;

using orvane_utils::text::is_blank;
using orvane_utils::text::trim;

bool is_manifest(std::string_view name) { return name == "plugin.json" || name == "plugin.meta.json"; }

std::vector<std::string> names_of(const std::vector<tvl_models::File>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& file : files) names.push_back(file.filename);
  return names;
}

// The manifest's "url" when it is text.
std::optional<std::string> manifest_url(std::string_view content) {
  const auto manifest = nlohmann::json::parse(content, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  const auto url = manifest.find("url");
  if (url == manifest.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

// A plug-in whose files live outside the snippet travels as its manifests.
void apply_manifest_rule(const SyncStore& db, const PluginHook& hook,
                         std::vector<tvl_models::File>& files) {
  const auto manifest = std::ranges::find_if(files, [](const auto& f) { return is_manifest(f.filename); });
  if (manifest == files.end()) return;
  const auto url = manifest_url(manifest->content);
  std::vector<std::string> dirs;
  if (auto config = db.settings().config_snapshot(); config) {
    for (const auto& dir : (*config)->dev_plugin_base_dirs) {
      std::error_code ec;
      const auto canonical = std::filesystem::canonical(dir, ec);
      if (!ec) dirs.push_back(canonical.string());
    }
  }
  if (hook.plugin_uses_external_files(url, dirs).value_or(false)) {
    std::erase_if(files, [](const auto& f) { return !is_manifest(f.filename); });
  }
}

SyncResult<std::vector<tvl_models::File>> read_files(const SyncStore& db, const PluginHook& hook,
                                                     const tvl_models::Snippet& snippet,
                                                     bool for_update) {
  std::vector<tvl_models::File> files;
  for (const auto& key : snippet.files) {
    auto file = db.library().get_file(key);
    if (!file) return std::unexpected(SyncError::database(file.error()));
    if (!*file || (!for_update && (*file)->valid == 0)) continue;
    files.push_back(std::move(**file));
  }
  if (files.empty()) return files;
  apply_manifest_rule(db, hook, files);
  if (!for_update) {
    std::erase_if(files, [](const auto& f) { return is_blank(f.filename) || is_blank(f.content); });
  }
  return files;
}

void put(GistFiles& out, const std::string& name, std::optional<std::string> content) {
  const auto it = std::ranges::find(out, name, &GistFiles::value_type::first);
  if (it == out.end()) {
    out.emplace_back(name, std::move(content));
  } else {
    it->second = std::move(content);
  }
}

}  // namespace

SyncResult<std::string> encode_metadata_file(const std::vector<tvl_models::File>& files, std::string_view tag,
                                             std::string_view description, std::string_view key) {
  tvl_models::DescriptionEncode meta;
  for (const auto& file : files) {
    if (is_blank(file.filename) || is_blank(file.content)) continue;
    meta.files.insert_or_assign(file.filename, tvl_models::SimpleFile{file.env, file.abbr, file.voice_alias});
  }
  meta.tag = std::string(tag);
  meta.description = std::string(description);
  if (!key.empty()) meta.key = std::string(key);
  return meta.serialize();
}

tvl_models::json::Result<tvl_models::DescriptionEncode> read_description_encode(std::string_view text) {
  return tvl_models::DescriptionEncode::from_json(text);
}

std::pair<std::string, std::optional<tvl_models::DescriptionEncode>> extract_gist_metadata(const CommonGist& gist) {
  if (const auto file = gist.files.find(std::string(tvl_models::kGistMetaFileName)); file != gist.files.end()) {
    auto meta = read_description_encode(file->second.content);
    if (meta) {
      std::string description = meta->description.value_or(gist.description);
      return {std::move(description), std::move(*meta)};
    }
    orvane_utils::log::warn(kGistTarget,
                            "[CloudSync] Invalid {} in gist {}, fallback to description: {}",
                            tvl_models::kGistMetaFileName, gist.id, meta.error().text());
  }
  const auto separator = gist.description.find(tvl_models::kGistDescriptionSeparator);
  if (separator == std::string::npos) return {gist.description, std::nullopt};
  std::string text = gist.description.substr(0, separator);
  const std::string_view json =
      std::string_view(gist.description).substr(separator + tvl_models::kGistDescriptionSeparator.size());
  auto meta = read_description_encode(json);
  if (meta) return {std::move(text), std::move(*meta)};
  orvane_utils::log::warn(
      kGistTarget,
      "[CloudSync] Invalid gist description metadata, fallback to no-metadata: {} (raw_preview={}, raw_len={})",
      meta.error().text(),
      orvane_utils::text::quoted(orvane_utils::text::first_chars(json, kPreviewChars),
                                 orvane_utils::text::OtherControls::kEscape),
      json.size());
  return {std::move(text), std::nullopt};
}

std::string truncate_gist_description(std::string_view description, const std::vector<std::string>& file_names,
                                      std::size_t limit) {
  std::string_view base = trim(description);
  if (base.empty()) {
    const auto named = std::ranges::find_if(file_names, [](const auto& n) { return !is_blank(n); });
    base = named == file_names.end() ? std::string_view("Tavrel") : trim(*named);
  }
  return std::string(orvane_utils::text::first_chars(base, std::max<std::size_t>(limit, 1)));
}

std::string gist_description(std::string_view description, const std::vector<tvl_models::File>& files) {
  return truncate_gist_description(description, names_of(files), std::numeric_limits<std::size_t>::max());
}

std::string gitee_gist_description(std::string_view description, const std::vector<tvl_models::File>& files) {
  return truncate_gist_description(description, names_of(files), kGiteeDescriptionChars);
}

FileNameAttrs parse_file_name_attrs(std::string_view file_name) {
  const bool marked = file_name.find("&env=") != std::string_view::npos ||
                      file_name.find("&abbr=") != std::string_view::npos ||
                      file_name.find("&label=") != std::string_view::npos;
  if (!marked) return {std::string(file_name), std::nullopt, std::nullopt, std::nullopt};
  FileNameAttrs out;
  std::size_t at = file_name.find('&');
  out.name = std::string(file_name.substr(0, at));
  while (at != std::string_view::npos) {
    const std::size_t next = file_name.find('&', at + 1);
    const std::string_view piece = file_name.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    const std::size_t equals = piece.find('=');
    const std::string_view key = trim(piece.substr(0, equals));
    std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (value.starts_with('`')) value.remove_prefix(1);
    if (value.empty()) continue;
    if (key == "env") out.env = std::string(value);
    if (key == "abbr") out.abbr = std::string(value);
    if (key == "label") out.label = std::string(value);
  }
  return out;
}

std::vector<ParsedGistFile> parse_gist_files(const std::map<std::string, CommonGistFile>& files,
                                             const std::optional<tvl_models::DescriptionEncode>& metadata) {
  std::vector<ParsedGistFile> out;
  for (const auto& [name, file] : files) {
    if (name == tvl_models::kGistMetaFileName) continue;
    FileNameAttrs attrs = parse_file_name_attrs(name);
    const tvl_models::SimpleFile* meta = nullptr;
    if (metadata) {
      auto found = metadata->files.find(attrs.name);
      if (found == metadata->files.end()) found = metadata->files.find(name);
      if (found != metadata->files.end()) meta = &found->second;
    }
    ParsedGistFile parsed{.size = file.size, .name = std::move(attrs.name), .content = file.content,
                          .raw_url = file.raw_url, .type = file.type};
    if (meta != nullptr && !meta->env.empty()) {
      parsed.env = meta->env;
    } else {
      parsed.env = attrs.env.value_or("");
    }
    if (meta != nullptr && !meta->abbr.empty()) {
      parsed.abbr = meta->abbr;
    } else {
      parsed.abbr = attrs.abbr ? *attrs.abbr : attrs.label.value_or("");
    }
    if (meta != nullptr) parsed.voice_alias = meta->voice_alias;
    out.push_back(std::move(parsed));
  }
  return out;
}

std::vector<tvl_models::Snippet> filter_pending_snippets(const std::vector<tvl_models::Snippet>& snippets,
                                                         const tvl_db::Library& library) {
  std::vector<tvl_models::Snippet> out;
  for (const auto& snippet : snippets) {
    if (snippet.flag == 0) continue;
    if (auto group = library.get_group(snippet.super_key); group && *group && !(*group)->sync_enabled) {
      orvane_utils::log::debug(kGistTarget,
                               "[CloudSync] Skipping snippet {} - group {} sync disabled",
                               snippet.key, (*group)->title);
      continue;
    }
    out.push_back(snippet);
  }
  return out;
}

SyncResult<std::vector<tvl_models::File>> get_snippet_files(const SyncStore& db,
                                                            const PluginHook& hook,
                                                            const tvl_models::Snippet& snippet) {
  return read_files(db, hook, snippet, false);
}

SyncResult<std::vector<tvl_models::File>> get_all_snippet_files(
    const SyncStore& db, const PluginHook& hook, const tvl_models::Snippet& snippet) {
  return read_files(db, hook, snippet, true);
}

GistFiles files_to_gist_input(const std::vector<tvl_models::File>& files) {
  GistFiles out;
  for (const auto& file : files) put(out, file.filename, is_blank(file.content) ? std::string(" ") : file.content);
  return out;
}

GistFiles files_to_gist_input_with_deletions(const std::vector<tvl_models::File>& files,
                                             std::vector<std::string> deleted) {
  GistFiles out = files_to_gist_input(files);
  std::ranges::sort(deleted);
  const auto repeats = std::ranges::unique(deleted);
  deleted.erase(repeats.begin(), repeats.end());
  for (const auto& name : deleted) put(out, name, std::nullopt);
  return out;
}

}  // namespace tvl_sync::gist
