#pragma once

// Publishing a plug-in snippet to the npm registry, and the publish token
// it uses. The token is kept sealed by the store's credential vault
// (".npm-publish-token.sealed", mode 0600, in the npm plug-in folder); it is
// handed to npm only through a private configuration file that lives for
// the run. Blocks the caller; safe from any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/plugin/npm_program.h"
#include "tavrel_lib/plugin/npm_registry_setting.h"

namespace tvl_db {
class Library;
class Settings;
}

namespace tavrel_lib::plugin::npm {

// The token, none when none is kept; `settings` holds the key it is sealed
// with. A clear ".npm-publish-token" left by an earlier version is sealed
// on first read and removed. Errors: the vault's (a sealed token that does
// not open) or the file's.
std::expected<std::optional<std::string>, std::string> get_publish_token(
    tvl_db::Settings& settings, const std::filesystem::path& folder);
// Keeps `token` trimmed; an empty one removes the token.
std::expected<void, std::string> set_publish_token(tvl_db::Settings& settings,
                                                   const std::filesystem::path& folder,
                                                   std::string_view token);
// Removes the token (both forms); nothing to remove is no error.
std::expected<void, std::string> clear_publish_token(const std::filesystem::path& folder);

struct PublishRequest {
  std::string snippet_key;
  std::string bump_type;  // "major", "minor" or "patch"
  std::optional<std::string> package_name_override;
};

// Publishes the snippet: the installed package the map ties to it, in
// place, else a package built in a temporary folder from its stored files
// under `package_name_override` (images stored as base64 written as their
// bytes). Its `package.json` version is raised first and put back when
// npm fails. npm publishes to the configured registry, else the public
// one, with the token (when one is kept) in a private `--userconfig` file
// removed after the run; a package's own `.npmrc` is left alone. The new
// version, or the error text. The snippet and its files are read from
// `library`, the token opened with `settings`.
std::expected<std::string, std::string> publish(const tvl_db::Library& library,
                                                tvl_db::Settings& settings,
                                                const std::filesystem::path& folder,
                                                const NpmProgram& npm, const Endpoints& endpoints,
                                                const PublishRequest& request);

// The `.npmrc` line that hands `token` to npm for `registry`:
// "//host[:port]/path/:_authToken=<token>".
std::expected<std::string, std::string> token_line(std::string_view registry,
                                                   std::string_view token);

}  // namespace tavrel_lib::plugin::npm
