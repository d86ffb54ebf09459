#include "tvl_mcp/mcp_files.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "orvane_utils/text.h"
#include "tvl_models/snippet.h"

namespace tvl_mcp {

namespace {

struct Ending {
  std::string_view ending;
  std::string_view value;
};

// Tested in order on the lower-cased name; the endings of one table exclude
// each other, so the order never decides.
constexpr std::array kSnippetEndings{
    Ending{".js", "javascript"}, Ending{".mjs", "javascript"}, Ending{".sh", "shell"},
    Ending{".bash", "shell"},    Ending{".py", "python"},      Ending{".html", "html"},
    Ending{".htm", "html"},      Ending{".json", "json"},
};
constexpr std::array kPluginEndings{
    Ending{".json", "json"},     Ending{".html", "html"},      Ending{".htm", "html"},
    Ending{".js", "javascript"}, Ending{".mjs", "javascript"}, Ending{".css", "css"},
};

template <std::size_t N>
std::string by_ending(std::string_view filename, const std::array<Ending, N>& table,
                      std::string_view otherwise) {
  const std::string lower = orvane_utils::text::to_lower(filename);
  for (const Ending& row : table) {
    if (std::string_view(lower).ends_with(row.ending)) return std::string(row.value);
  }
  return std::string(otherwise);
}

// Each input as the store's record: the name and the content moved over,
// `fill` setting what the name decides.
template <class Fill>
std::vector<tvl_models::FileInput> converted(std::vector<McpFileInput>&& files, Fill fill) {
  std::vector<tvl_models::FileInput> out;
  out.reserve(files.size());
  for (McpFileInput& input : files) {
    tvl_models::FileInput& file = out.emplace_back();
    fill(file, input.filename);
    file.filename = std::move(input.filename);
    file.content = std::move(input.content);
  }
  return out;
}

}  // namespace

std::string language_from_filename(std::string_view filename) {
  return by_ending(filename, kSnippetEndings, "plain");
}

std::string plugin_file_type(std::string_view filename) {
  return by_ending(filename, kPluginEndings, "text");
}

std::vector<tvl_models::FileInput> raw_files_from_mcp_files(std::vector<McpFileInput> files) {
  return converted(std::move(files), [](tvl_models::FileInput& file, const std::string& name) {
    file.env = language_from_filename(name);
  });
}

std::vector<tvl_models::FileInput> file_inputs_from_mcp_files(std::vector<McpFileInput> files) {
  // The store's input record is the same whether it creates a snippet or
  // replaces its files; only the way it reaches the store differs.
  return raw_files_from_mcp_files(std::move(files));
}

std::vector<tvl_models::FileInput> plugin_raw_files_from_mcp_files(
    std::vector<McpFileInput> files) {
  return converted(std::move(files), [](tvl_models::FileInput& file, const std::string& name) {
    file.type = plugin_file_type(name);
    file.env = "plain";
  });
}

std::string new_snippet_text(std::string description, std::vector<tvl_models::FileInput> files) {
  tvl_models::RawSnippet snippet;
  snippet.files = std::move(files);
  snippet.description = std::move(description);
  return snippet.serialize();
}

bool has_file_named(const std::vector<McpFileInput>& files, std::string_view name) {
  return file_position(files, name).has_value();
}

const McpFileInput* first_non_manifest_file(const std::vector<McpFileInput>& files) {
  for (const McpFileInput& file : files) {
    if (file.filename != "plugin.json" && file.filename != "plugin.meta.json") return &file;
  }
  return nullptr;
}

std::optional<std::size_t> file_position(const std::vector<McpFileInput>& files,
                                         std::string_view name) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].filename == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> plugin_entry_position(const std::vector<McpFileInput>& files,
                                                 const nlohmann::json& manifest) {
  std::string name = "index.html";
  if (manifest.is_object()) {
    if (auto main = manifest.find("main"); main != manifest.end() && main->is_string()) {
      name = main->get<std::string>();
    }
  }
  if (!has_file_named(files, name)) {
    if (const McpFileInput* other = first_non_manifest_file(files)) name = other->filename;
  }
  return file_position(files, name);
}

std::string plugin_entry_key(const std::vector<McpFileInput>& files, const nlohmann::json& manifest,
                             const std::vector<std::string>& stored_keys) {
  const std::size_t index = plugin_entry_position(files, manifest).value_or(0);
  if (stored_keys.empty()) return {};
  return index < stored_keys.size() ? stored_keys[index] : stored_keys.front();
}

}  // namespace tvl_mcp
