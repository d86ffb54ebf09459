#include "tavrel_lib/plugin/plugin_source.h"

#include <string_view>
#include <system_error>

#include "shell/assets.h"
#include "orvane_utils/text.h"
#include "tvl_db/unicode_text.h"

namespace tavrel_lib::plugin {
namespace {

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

// Whether `path` lies inside `root` (or is it), both with symbolic links
// resolved; false when either cannot be resolved.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code ec;
  const auto real_path = std::filesystem::canonical(path, ec);
  if (ec) return false;
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return false;
  auto p = real_path.begin();
  for (auto r = real_root.begin(); r != real_root.end(); ++r, ++p) {
    if (p == real_path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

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
