#include "tavrel_lib/plugin/plugin_import.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "tavrel_lib/plugin/backend_consent.h"
#include "tavrel_lib/plugin/backend_run.h"
#include "tavrel_lib/plugin/plugin_source.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::plugin::plugin_import {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxDepth = 8;
constexpr std::size_t kFolderThreshold = 500;

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_utf8(std::string_view text) {
  std::string repaired;
  return tvl_db::valid_utf8_view(text, repaired).data() == text.data();
}

enum class Kind { Text, Image, Skipped };

Kind kind_of(const fs::path& name) {
  const std::string file = name.filename().string();
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return Kind::Skipped;
  const std::string ext = lower(std::string_view(file).substr(dot + 1));
  // "py": a back end's program (its runtime may be python3) is lost
  // otherwise, and with it the back end.
  for (const char* text : {"js", "mjs", "json", "html", "htm", "css", "svg", "txt", "md", "py"}) {
    if (ext == text) return Kind::Text;
  }
  for (const char* image : {"png", "jpg", "jpeg", "gif", "webp", "ico"}) {
    if (ext == image) return Kind::Image;
  }
  return Kind::Skipped;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The relative name of `resolved` under `root`: its steps joined with "/";
// none for a step that is empty, ".", "..", holds a separator or a control
// character.
std::optional<std::string> relative_name(const fs::path& resolved, const fs::path& root) {
  std::string name;
  const fs::path relative = resolved.lexically_relative(root);
  for (const auto& part : relative) {
    const std::string step = tvl_db::to_valid_utf8(part.string());
    if (step.empty() || step == "." || step == ".." || step.find_first_of("/\\") != std::string::npos) return std::nullopt;
    for (std::size_t i = 0; i < step.size(); ++i) {
      const auto c = static_cast<unsigned char>(step[i]);
      if (c < 0x20 || c == 0x7F) return std::nullopt;
      if (c == 0xC2 && i + 1 < step.size()) {
        const auto next = static_cast<unsigned char>(step[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return std::nullopt;
      }
    }
    if (!name.empty()) name += '/';
    name += step;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::expected<std::string, std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::system_category()).message());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(std::error_code(EIO, std::system_category()).message());
  return std::move(bytes).str();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct Manifest {
  fs::path folder;
  std::string file_name;
  nlohmann::json value;
};

// The shared first steps: the folder resolved, its manifest found, read
// and parsed.
std::expected<Manifest, std::string> read_manifest(std::string_view path) {
  std::error_code ec;
  const fs::path folder = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected("Invalid path: " + ec.message());
  std::optional<std::string> name;
  for (const char* candidate : {"plugin.json", "plugin.meta.json"}) {
    if (fs::is_directory(folder, ec) && fs::exists(folder / candidate, ec)) {
      name = candidate;
      break;
    }
  }
  if (!name) return std::unexpected("No plugin.json or plugin.meta.json found in directory");
  const auto text = read_bytes(folder / *name);
  if (!text) return std::unexpected("Failed to read " + *name + ": " + text.error());
  if (!is_utf8(*text)) return std::unexpected("Failed to read " + *name + ": stream did not contain valid UTF-8");
  auto value = orvane_utils::json::parse_bounded(*text);
  if (!value) return std::unexpected("Invalid manifest JSON: " + std::string(orvane_utils::json::error_text(value.error())));
  return Manifest{folder, *name, std::move(*value)};
}

std::string string_member(const nlohmann::json& manifest, const char* key, std::string fallback) {
  if (!manifest.is_object()) return fallback;
  const auto found = manifest.find(key);
  return found != manifest.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The relative name of the program the manifest's back end runs; empty
// without one.
std::string backend_program_name(const nlohmann::json& manifest) {
  if (!manifest.is_object() || !manifest.contains("backend") || !manifest["backend"].is_object()) return {};
  const auto& backend = manifest["backend"];
  const std::string entry = string_member(backend, "entry", "");
  const std::string cwd = string_member(backend, "cwd", ".");
  if (entry.empty() || entry.find("..") != std::string::npos || cwd.find("..") != std::string::npos) return {};
  return (cwd == "." ? fs::path(entry) : fs::path(cwd) / entry).lexically_normal().generic_string();
}

}  // namespace

std::string type_label(std::string_view filename) {
  const std::string name = lower(filename);
  const std::pair<const char*, const char*> table[] = {
      {".json", "json"}, {".html", "html"}, {".htm", "html"}, {".js", "javascript"}, {".mjs", "javascript"},
      {".css", "css"},   {".svg", "svg"},   {".png", "png"},  {".jpg", "jpeg"},      {".jpeg", "jpeg"},
      {".gif", "gif"},   {".webp", "webp"}, {".ico", "ico"}};
  for (const auto& [ending, label] : table) {
    if (name.ends_with(ending)) return label;
  }
  return "text";
}

std::expected<void, std::string> collect_dir_files(const fs::path& root, const fs::path& dir, std::uint32_t depth,
                                                   std::vector<CollectedFile>& files, const std::string& program) {
  if (depth > kMaxDepth || files.size() >= kFolderThreshold) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("Failed to read directory: " + ec.message());
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const fs::path entry = it->path();
    const bool is_link = it->is_symlink(ec);
    // Resolved, so that a link is judged by where it leads: nothing
    // outside the chosen folder is read.
    const fs::path resolved = fs::canonical(entry, ec);
    if (ec || !inside(resolved, root)) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(resolved, ec)) {
      // Installed packages are the plug-in's tooling, not its pages.
      if (entry.filename() == "node_modules") continue;
      if (auto walked = collect_dir_files(root, is_link ? resolved : entry, depth + 1, files, program); !walked) {
        return walked;
      }
      continue;
    }
    ec.clear();
    const auto name = relative_name(resolved, root);
    if (!name) continue;
    const Kind kind = *name == program ? Kind::Text : kind_of(entry);
    if (kind == Kind::Skipped) continue;
    auto bytes = read_bytes(resolved);
    if (kind == Kind::Text) {
      // A page stored empty would be lost without a word: the import
      // fails instead and says which file.
      if (!bytes) return std::unexpected("Failed to read " + *name + ": " + bytes.error());
      if (!is_utf8(*bytes)) return std::unexpected("Failed to read " + *name + ": not UTF-8 text");
      files.push_back({*name, std::move(*bytes), type_label(*name)});
    } else {
      if (!bytes) return std::unexpected("Failed to read " + *name + ": " + bytes.error());
      files.push_back({*name, base64(*bytes), type_label(*name)});
    }
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<std::string, std::string> import_plugin_from_directory(BackendParts store, std::string_view path) {
  const auto manifest = read_manifest(path);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string title = string_member(manifest->value, "title", "Plugin");
  const std::string main = string_member(manifest->value, "main", "index.html");
  std::vector<CollectedFile> files;
  if (auto walked = collect_dir_files(manifest->folder, manifest->folder, 0, files, backend_program_name(manifest->value));
      !walked) {
    return std::unexpected(walked.error());
  }
  if (files.empty()) return std::unexpected("No files found in directory");

  auto entry = std::ranges::find_if(files, [&](const auto& file) { return file.filename == main; });
  if (entry == files.end()) {
    entry = std::ranges::find_if(
        files, [](const auto& file) { return file.filename != "plugin.json" && file.filename != "plugin.meta.json"; });
  }
  const std::size_t entry_position = entry == files.end() ? 0 : static_cast<std::size_t>(entry - files.begin());

  nlohmann::json raw = {{"description", title}, {"public", false}, {"files", nlohmann::json::array()}};
  for (auto& file : files) {
    raw["files"].push_back({{"abbr", ""},
                            {"content", std::move(file.content)},
                            {"env", "plain"},
                            {"filename", file.filename},
                            {"type", file.type},
                            {"voiceAlias", nlohmann::json::array()}});
  }
  const auto made = store.library.create_snippet_at(
      tvl_db::NewSnippetPlace{.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{entry_position}}, raw.dump());
  if (!made) return std::unexpected(made.error().text());
  // The user chose this folder: its back end is theirs to run.
  if (auto approved = backend_consent::approve_current(store, made->key, backend::default_places().npm_folder);
      !approved) {
    return std::unexpected(approved.error());
  }
  return made->key;
}

std::expected<std::string, std::string> import_plugin_from_directory_as_devlink(
    BackendParts store, std::string_view path, const std::function<void()>& settings_changed) {
  auto manifest = read_manifest(path);
  if (!manifest) return std::unexpected(manifest.error());
  const std::string title = string_member(manifest->value, "title", "Plugin");
  const std::string folder = manifest->folder.string();
  if (!is_utf8(folder)) return std::unexpected("Path is not valid UTF-8");
  if (!manifest->value.is_object()) return std::unexpected("Manifest is not an object");
  manifest->value["url"] = "devlink:" + folder;
  const nlohmann::json raw = {
      {"description", title},
      {"public", false},
      {"files", nlohmann::json::array({{{"abbr", ""},
                                        {"content", manifest->value.dump()},
                                        {"env", ""},
                                        {"filename", "plugin.json"},
                                        {"type", "json"},
                                        {"voiceAlias", nlohmann::json::array()}}})}};
  const auto made = store.library.create_snippet_at(
      tvl_db::NewSnippetPlace{.group_key = std::nullopt, .plugin = tvl_db::NewPlugin{0}}, raw.dump());
  if (!made) return std::unexpected(made.error().text());

  // Only now that the plug-in exists: the folder itself, so that the
  // permission reaches no further than this plug-in's own files.
  bool added = false;
  const auto written = store.settings.update_config([&](tvl_models::Config& config) {
    const auto roots = allowed_roots(config.dev_plugin_base_dirs);
    const bool covered = std::ranges::any_of(roots, [&](const fs::path& root) { return inside(manifest->folder, root); });
    if (covered || std::ranges::find(config.dev_plugin_base_dirs, folder) != config.dev_plugin_base_dirs.end()) return;
    config.dev_plugin_base_dirs.push_back(folder);
    added = true;
  });
  if (!written) {
    (void)store.library.delete_snippet_force_local(made->key);
    return std::unexpected(written.error().text());
  }
  if (added && settings_changed) settings_changed();
  if (auto approved = backend_consent::approve_current(store, made->key, backend::default_places().npm_folder);
      !approved) {
    return std::unexpected(approved.error());
  }
  return made->key;
}

}  // namespace tavrel_lib::plugin::plugin_import
