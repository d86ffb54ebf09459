#pragma once

// What the plug-in pages ask of the npm registry, the CDN and the
// download-count service: a package's details, its plug-in manifest,
// search hits and download counts. Each request is a GET of 15 seconds at
// most, whose redirects stay on its origin and whose answer is capped in
// size; an answer outside 200-299 is an error. The registries are tried as
// `registry_candidates` gives them; when every one fails the answer names
// the first failure as well as the last. Blocks the caller; safe from any
// thread; nothing is kept between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/plugin/npm_registry_setting.h"
#include "tvl_models/npm_package.h"

namespace tavrel_lib::plugin::npm {

inline constexpr std::chrono::seconds kRegistryRequestLimit{15};

// GET <registry>/<encoded name>: "Package meta failed: <status>" for an
// answer outside 200-299, "error decoding response body" for a document
// that does not read.
std::expected<tvl_models::NpmPackageInfo, std::string> package_meta(
    const std::filesystem::path& folder, const Endpoints& endpoints, std::string_view package);

// The installed package's "plugin.json", else its "plugin.meta.json", else
// the CDN's "/npm/<encoded name>/plugin.json" ("Failed to fetch manifest:
// <status>").
std::expected<nlohmann::json, std::string> get_manifest(const std::filesystem::path& folder,
                                                        const Endpoints& endpoints,
                                                        std::string_view package);

// GET <registry>/-/v1/search?text=<encoded>&size=<n>, n the smaller of
// `size` (50 when none) and 100; "Search failed: <status>".
std::expected<std::vector<tvl_models::NpmSearchPackage>, std::string> search(
    const std::filesystem::path& folder, const Endpoints& endpoints, std::string_view keyword,
    std::optional<std::uint32_t> size);

// GET <downloads>/downloads/point/<period>/<encoded name>, the period
// "last-month" when `period` is exactly that, else "last-week"; an absent
// count is 0, an answer outside 200-299 "Download count failed: <status>".
std::expected<std::uint64_t, std::string> downloads(const Endpoints& endpoints,
                                                    std::string_view package,
                                                    std::string_view period);

}  // namespace tavrel_lib::plugin::npm
