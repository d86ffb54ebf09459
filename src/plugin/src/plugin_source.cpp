#include "tavrel_lib/plugin/plugin_source.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/log.h"
#include "shell/assets.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::plugin {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSourceTarget = "tavrel_lib::plugin::source";

constexpr std::string_view kNpmPrefix = "npm:";
constexpr std::string_view kNpmPath = "/npm/";
constexpr std::string_view kDevLinkPrefix = "devlink:";
constexpr std::string_view kFilePrefix = "file://";

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The local path a URL's rest names; nothing for anything that could step
// out of a folder.
std::optional<std::filesystem::path> read_local_path(std::string_view text) {
  text = orvane_utils::text::trim(text);
  if (text.empty() || text.find("..") != std::string_view::npos) return std::nullopt;
  const std::string decoded = shell::percent_decode_bytes(text);
  if (tvl_db::to_valid_utf8(decoded) != decoded) return std::nullopt;
  // The system reads a path only up to a NUL byte: what follows would be
  // ignored, and the folder checked would not be the one written.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path path(decoded);
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  return path;
}

// Whether `path` is `root` or lies below it, component by component; both
// taken as they are.
bool starts_with_root(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Whether `path` lies inside `root` (or is it), both with symbolic links
// resolved; false when either cannot be resolved.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const auto real_path = std::filesystem::canonical(path, ec);
  if (ec) return false;
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return false;
  return starts_with_root(real_path, real_root);
}

void push_unique_path(std::vector<fs::path>& list, const fs::path& path) {
  // Equal as paths: "a//b" is "a/b".
  for (const auto& known : list) {
    if (known.lexically_normal() == path.lexically_normal()) return;
  }
  list.push_back(path);
}

// Appends the canonical paths of files named "index.html" under `dir`, down
// to three folders below the root, stopping at the second.
void collect_index_files(const fs::path& dir, const fs::path& canonical_root, int depth, std::vector<fs::path>& hits) {
  if (depth > 3 || hits.size() > 1) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec || hits.size() > 1) return;
    const auto canon = fs::canonical(it->path(), ec);
    if (ec || !starts_with_root(canon, canonical_root)) continue;
    if (fs::is_directory(canon, ec)) {
      collect_index_files(canon, canonical_root, depth + 1, hits);
    } else if (fs::is_regular_file(canon, ec) && it->path().filename() == "index.html") {
      hits.push_back(canon);
    }
  }
}

std::string strip_leading(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name);
}

PluginFileRead read_whole(const fs::path& file, std::string_view name) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream body;
  if (in) body << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    const std::error_code ec(errno, std::generic_category());
    return std::unexpected("Failed to read plugin file " + std::string(name) + ": " + ec.message());
  }
  return std::move(body).str();
}

PluginFileRead read_npm_file(std::string_view snippet_key, std::string_view name,
                             const std::optional<std::string>& given_package,
                             const std::expected<fs::path, std::string>& npm_folder) {
  orvane_utils::log::debug(kSourceTarget,
                           "[PluginSource] read start source=npm snippet_key={} filename={}",
                           snippet_key, name);
  std::optional<std::string> package;
  if (given_package && !orvane_utils::text::is_blank(*given_package)) {
    package = std::string(orvane_utils::text::trim(*given_package));
  } else if (npm_folder) {
    package = package_of_snippet(*npm_folder, snippet_key);
  }
  if (!package) return std::unexpected(std::string("Npm package unknown (no url in manifest or snippet-map)"));
  if (auto valid = validate_package_name(*package); !valid) return std::unexpected(valid.error());
  if (!npm_folder) return std::unexpected(npm_folder.error());
  // A scoped name gives two folders.
  const fs::path package_dir = *npm_folder / "node_modules" / fs::path(*package);
  std::error_code ec;
  if (!fs::is_directory(package_dir, ec)) {
    return std::unexpected("Package " + *package + " not installed. Please install it from the plugin hub.");
  }
  const auto canonical_dir = fs::canonical(package_dir, ec);
  if (ec) return std::unexpected("Plugin package root invalid: " + ec.message());
  const auto file = resolve_plugin_file(package_dir, canonical_dir, name);
  if (!file) {
    orvane_utils::log::warn(kSourceTarget,
                            "[PluginSource] npm file not found, fallback to DB snippet_key={} package={} filename={}",
                            snippet_key, *package, name);
    return std::optional<std::string>();
  }
  return read_whole(*file, name);
}

PluginFileRead read_linked_file(std::string_view snippet_key, const fs::path& link, std::string_view name) {
  orvane_utils::log::debug(
      kSourceTarget,
      "[PluginSource] read start source=file/devlink snippet_key={} raw_root={} filename={}",
      snippet_key, link.string(), name);
  const auto root = normalize_root(link);
  if (!root) return std::unexpected(root.error());
  const auto file = resolve_plugin_file(*root, *root, name);
  if (!file) {
    orvane_utils::log::warn(
        kSourceTarget,
        "[PluginSource] file/devlink not found, fallback to DB snippet_key={} root={} filename={}",
        snippet_key, root->string(), name);
    return std::optional<std::string>();
  }
  return read_whole(*file, name);
}

}  // namespace

std::optional<std::string> package_of_snippet(const fs::path& npm_folder, std::string_view snippet_key) {
  const auto map_file = npm_folder / ".snippet-map.json";
  std::error_code ec;
  if (!fs::exists(map_file, ec)) return std::nullopt;
  std::ifstream in(map_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const auto map = orvane_utils::json::parse_bounded(std::move(text).str());
  if (!map || !map->is_object()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& [package, key] : map->items()) {
    // A map with a value that is not a text is not a map at all.
    if (!key.is_string()) return std::nullopt;
    if (!found && key.get<std::string>() == snippet_key) found = package;
  }
  return found;
}

std::vector<fs::path> allowed_roots(const std::vector<std::string>& folders) {
  std::vector<fs::path> roots;
  for (const auto& folder : folders) {
    std::error_code ec;
    auto canon = fs::canonical(folder, ec);
    if (!ec) roots.push_back(std::move(canon));
  }
  return roots;
}

std::expected<fs::path, std::string> normalize_root(const fs::path& path) {
  std::error_code ec;
  const auto canon = fs::canonical(path, ec);
  if (ec) return std::unexpected("Plugin root invalid: " + ec.message());
  if (fs::is_directory(canon, ec)) {
    orvane_utils::log::debug(kSourceTarget, "[PluginSource] normalized root as directory: {}", canon.string());
    return canon;
  }
  if (fs::is_regular_file(canon, ec)) {
    // A canonical path always has a parent folder, "/" at least.
    const auto parent = canon.parent_path();
    orvane_utils::log::debug(kSourceTarget, "[PluginSource] normalized root from file {} -> parent {}", canon.string(),
                             parent.string());
    return parent;
  }
  return std::unexpected(std::string("Plugin root is neither file nor directory"));
}

std::optional<fs::path> resolve_plugin_file(const fs::path& root, const fs::path& canonical_root,
                                            std::string_view name) {
  const std::string rel = strip_leading(name);
  std::vector<fs::path> candidates;
  if (!rel.empty()) {
    push_unique_path(candidates, rel);
    if (const auto slash = rel.find('/'); slash != std::string::npos && slash + 1 < rel.size()) {
      push_unique_path(candidates, rel.substr(slash + 1));
    }
    if (const auto last = fs::path(rel).filename(); !last.empty()) push_unique_path(candidates, last);
  }
  std::string listed;
  for (const auto& c : candidates) listed += (listed.empty() ? "" : ", ") + c.string();
  orvane_utils::log::debug(kSourceTarget,
                           "[PluginSource] resolve start root={} filename={} candidates=[{}]",
                           root.string(), name, listed);
  for (const auto& candidate : candidates) {
    // Never absolute, so that joining cannot leave the root.
    const auto joined = root / candidate.relative_path();
    orvane_utils::log::debug(kSourceTarget, "[PluginSource] trying candidate={} (relative={})", joined.string(),
                             candidate.string());
    std::error_code ec;
    const auto canon = fs::canonical(joined, ec);
    if (!ec) {
      const bool under = starts_with_root(canon, canonical_root);
      const bool file = fs::is_regular_file(canon, ec);
      if (under && file) {
        orvane_utils::log::debug(kSourceTarget, "[PluginSource] candidate matched canon={}", canon.string());
        return canon;
      }
      orvane_utils::log::debug(kSourceTarget, "[PluginSource] candidate rejected canon={} under_root={} is_file={}",
                               canon.string(), under, file);
      continue;
    }
    if (starts_with_root(joined.lexically_normal(), root.lexically_normal()) && fs::is_regular_file(joined, ec)) {
      orvane_utils::log::debug(kSourceTarget, "[PluginSource] candidate matched via fallback (no canonicalize) path={}",
                               joined.string());
      return joined;
    }
  }
  if (fs::path(std::string(name)).filename() != "index.html") return std::nullopt;
  std::vector<fs::path> hits;
  collect_index_files(root, canonical_root, 0, hits);
  if (hits.size() == 1) {
    orvane_utils::log::warn(kSourceTarget, "[PluginSource] resolved by index fallback filename={} -> {}", name,
                            hits.front().string());
    return hits.front();
  }
  if (hits.size() > 1) {
    orvane_utils::log::warn(kSourceTarget, "[PluginSource] index.html fallback ambiguous under root={}, hits={}",
                            root.string(), hits.size());
  }
  return std::nullopt;
}

std::expected<void, std::string> validate_package_name(std::string_view name) {
  const std::string_view trimmed = orvane_utils::text::trim(name);
  if (trimmed.empty()) return std::unexpected(std::string("Package name cannot be empty"));
  if (trimmed.size() > 214) return std::unexpected(std::string("Package name too long"));
  if (trimmed.find('\\') != std::string_view::npos) {
    return std::unexpected(std::string("Invalid package name: backslash not allowed"));
  }
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    const bool c1 = byte == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      return std::unexpected(std::string("Invalid package name: control characters not allowed"));
    }
  }
  // npm reads a leading "-" as an option and a ":" as another kind of
  // specification (git, file, github, an alias): neither is a registry name.
  if (trimmed.front() == '-') return std::unexpected(std::string("Invalid package name: must not start with -"));
  if (trimmed.find(':') != std::string_view::npos) {
    return std::unexpected(std::string("Invalid package name: colon not allowed"));
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto slash = trimmed.find('/', start);
    pieces.push_back(trimmed.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() > 2) {
    return std::unexpected(std::string("Invalid package name: at most one slash allowed for scoped packages"));
  }
  for (const auto piece : pieces) {
    const auto p = orvane_utils::text::trim(piece);
    if (p.empty() || p == "." || p.find("..") != std::string_view::npos) {
      return std::unexpected(std::string("Invalid package name: invalid segment"));
    }
  }
  return {};
}

PluginFileRead read_plugin_file(std::string_view snippet_key, const PluginSource& source, std::string_view name,
                                const std::optional<std::string>& package,
                                const std::expected<fs::path, std::string>& npm_folder) {
  if (name.empty() || name.find("..") != std::string_view::npos) {
    return std::unexpected(std::string("Invalid filename"));
  }
  switch (source.kind) {
    case PluginSource::Kind::Inline:
      return std::optional<std::string>();
    case PluginSource::Kind::Npm:
      return read_npm_file(snippet_key, name, package, npm_folder);
    case PluginSource::Kind::DevLink:
      return read_linked_file(snippet_key, source.path, name);
  }
  return std::optional<std::string>();
}

PluginSource classify_plugin_url(const std::optional<std::string>& url,
                                 const std::vector<std::filesystem::path>& roots) {
  if (!url) return {};
  const std::string_view trimmed = orvane_utils::text::trim(*url);
  if (trimmed.empty()) return {};
  if (trimmed.starts_with(kNpmPrefix) || trimmed.find(kNpmPath) != std::string_view::npos) {
    return {.kind = PluginSource::Kind::Npm};
  }
  std::optional<std::string_view> rest;
  if (trimmed.starts_with(kDevLinkPrefix)) {
    rest = strip_repeated(trimmed, kDevLinkPrefix);
  } else if (trimmed.starts_with(kFilePrefix)) {
    rest = strip_repeated(trimmed, kFilePrefix);
  }
  if (!rest) return {};
  for (const auto& root : roots) {
    // Read anew for every root, as the folder may change between tries.
    const auto path = read_local_path(*rest);
    if (path && inside(*path, root)) return {.kind = PluginSource::Kind::DevLink, .path = *path};
  }
  return {};
}

}  // namespace tavrel_lib::plugin
