#include "tavrel_lib/plugin/npm_registry_setting.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/plugin_url.h"
#include "tvl_http/url.h"

namespace tavrel_lib::plugin::npm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegistrySettingTarget = "tavrel_lib::commands::plugin_npm";

// One piece of a version: an optional "+", then digits, within 32 bits.
std::uint32_t version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

std::expected<void, std::string> validate_registry_url(std::string_view address) {
  const auto trimmed = orvane_utils::text::trim(address);
  if (trimmed.empty()) return std::unexpected(std::string("Registry URL cannot be empty"));
  const auto parts = tvl_http::parse_absolute_url(trimmed);
  if (!parts || parts->host.empty()) return std::unexpected(std::string("Invalid registry URL"));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return std::unexpected(std::string("Registry URL must be http or https"));
  }
  // Packages are code the user runs: over plain http anyone on the way
  // could change them. Only a registry on this machine may use it.
  if (parts->scheme == "http" && !tvl_http::is_loopback_host(parts->host)) {
    return std::unexpected(std::string("Registry URL must use https (http only to this machine)"));
  }
  return {};
}

std::string normalize_registry_base(std::string_view address) {
  auto trimmed = orvane_utils::text::trim(address);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::optional<std::string> read_configured_registry(const fs::path& folder) {
  std::ifstream in(folder / ".registry", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string content = std::move(text).str();
  const auto trimmed = orvane_utils::text::trim(content);
  if (trimmed.empty()) return std::nullopt;
  if (!validate_registry_url(trimmed)) {
    orvane_utils::log::warn(
        kRegistrySettingTarget,
        "[plugin_npm] .registry content invalid, falling back to default registry: {}", trimmed);
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::string read_registry_simple(const fs::path& folder, const Endpoints& endpoints) {
  if (auto configured = read_configured_registry(folder)) return std::move(*configured);
  return endpoints.public_registry;
}

std::expected<void, std::string> set_registry(const fs::path& folder, std::string_view address) {
  if (auto valid = validate_registry_url(address); !valid) return valid;
  if (auto made = ensure_folder(folder); !made) return made;
  std::ofstream out(folder / ".registry", std::ios::binary | std::ios::trunc);
  out << orvane_utils::text::trim(address);
  out.close();
  if (!out) return std::unexpected("cannot write " + (folder / ".registry").string());
  return {};
}

std::vector<std::string> registry_candidates(const fs::path& folder, const Endpoints& endpoints) {
  if (auto configured = read_configured_registry(folder))
    return {normalize_registry_base(*configured)};
  std::vector<std::string> candidates{normalize_registry_base(endpoints.public_registry)};
  auto mirror = normalize_registry_base(endpoints.mirror_registry);
  if (!mirror.empty() && mirror != candidates.front()) candidates.push_back(std::move(mirror));
  return candidates;
}

std::string encode_package_path_segment(std::string_view text) {
  return percent_encode(text);
}

std::expected<std::string, std::string> bump_version(std::string_view version,
                                                     std::string_view bump_type) {
  const auto trimmed = orvane_utils::text::trim(version);
  std::uint64_t pieces[3] = {0, 0, 0};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3 && start <= trimmed.size(); ++i) {
    const auto dot = trimmed.find('.', start);
    const auto piece =
        trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    pieces[i] = version_piece(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto [major, minor, patch] = pieces;
  if (bump_type == "major") {
    ++major;
    minor = 0;
    patch = 0;
  } else if (bump_type == "minor") {
    ++minor;
    patch = 0;
  } else if (bump_type == "patch") {
    ++patch;
  } else {
    return std::unexpected("Invalid bump_type: " + std::string(bump_type));
  }
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace tavrel_lib::plugin::npm
