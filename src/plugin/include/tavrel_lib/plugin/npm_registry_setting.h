#pragma once

// The npm registry the user chose (".registry" in the npm plug-in folder),
// the addresses the program falls back to, and how names and texts go into
// the registry's request paths. Pure functions of their arguments and the
// file; safe from any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::plugin::npm {

// The public services, each a base address without a trailing "/". Tests
// give their own servers on 127.0.0.1.
struct Endpoints {
  std::string public_registry = "https://registry.npmjs.org";
  std::string mirror_registry = "https://registry.npmmirror.com";
  std::string cdn = "https://cdn.jsdelivr.net";
  std::string downloads = "https://api.npmjs.org";
};

// Whether `address` may be a registry: an absolute http(s) URL, https
// unless its host is this machine (a registry on 127.0.0.1). The errors:
// "Registry URL cannot be empty", "Invalid registry URL", "Registry URL
// must be http or https", "Registry URL must use https (http only to this
// machine)".
std::expected<void, std::string> validate_registry_url(std::string_view address);

// White space (Unicode) trimmed and every trailing "/" removed.
std::string normalize_registry_base(std::string_view address);

// The registry the user configured: the trimmed content of ".registry"
// when it is a valid address; none when the file is missing, empty or
// invalid (an invalid one is logged).
std::optional<std::string> read_configured_registry(const std::filesystem::path& folder);

// What `plugin_npm_get_registry` shows: the configured registry, else the
// public one.
std::string read_registry_simple(const std::filesystem::path& folder, const Endpoints& endpoints);

// Checks `address` and stores it trimmed (the folder made first).
std::expected<void, std::string> set_registry(const std::filesystem::path& folder,
                                              std::string_view address);

// The registries a request tries, in order, normalised: the configured one
// alone when there is one (a private name must never be answered by a
// public package of the same name); else the public registry, then the
// mirror when it differs.
std::vector<std::string> registry_candidates(const std::filesystem::path& folder,
                                             const Endpoints& endpoints);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX"
// (upper-case hex): a scoped name is one path segment.
std::string encode_package_path_segment(std::string_view text);

// The next version: the trimmed text's first three "."-separated pieces
// read as unsigned 32-bit numbers (an optional "+", digits; otherwise 0),
// raised by "major", "minor" or "patch" (exactly); else "Invalid
// bump_type: " and the type.
std::expected<std::string, std::string> bump_version(std::string_view version,
                                                     std::string_view bump_type);

}  // namespace tavrel_lib::plugin::npm
