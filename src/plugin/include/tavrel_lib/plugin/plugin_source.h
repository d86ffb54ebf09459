#pragma once

// Where a plug-in snippet's files come from, told by the `url` of its
// manifest: an npm package, a local development folder inside one of the
// folders the user allowed, or the snippet's own files in the database.
// Pure functions of their arguments and the file system; safe from any
// thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::plugin {

struct PluginSource {
  // `DevLink` is the linked development folder, which some callers call the
  // local-folder source (`LocalDir`).
  enum class Kind { Npm, DevLink, Inline };
  Kind kind = Kind::Inline;
  // DevLink: the local path as the URL gives it, percent-decoded, not
  // canonicalised.
  std::filesystem::path path;
};

// "npm:…" or a URL with "/npm/" in it is an npm package; "devlink:<path>" or
// "file://<path>" is a development folder when the path, with symbolic
// links resolved, lies inside one of `roots` (resolved too); anything else,
// or no URL, is inline. A local path with ".." anywhere in its text, a
// parent step after decoding, or bytes that do not decode to UTF-8 is never
// a development folder. Prefixes are compared byte for byte.
PluginSource classify_plugin_url(const std::optional<std::string>& url,
                                 const std::vector<std::filesystem::path>& roots);

// The folders of the settings' `devPluginBaseDirs` that exist, with
// symbolic links resolved, in their order; the others are left out.
std::vector<std::filesystem::path> allowed_roots(const std::vector<std::string>& folders);

// The folder a development link stands for (the plug-in's root): the folder itself, or the
// folder of a file it names, with symbolic links resolved. Fails with
// "Plugin root invalid: " and the system's text when it does not exist,
// "Plugin root is neither file nor directory" for anything else.
std::expected<std::filesystem::path, std::string> normalize_root(const std::filesystem::path& path);

// The regular file under `root` that `name` means: the name without
// leading "./" and "/", else the name without its first folder, else its
// last component; for "index.html", the one such file down to three
// folders below the root when there is exactly one. A file is taken only
// when it lies inside `canonical_root` with its links resolved; none when
// nothing is found.
std::optional<std::filesystem::path> resolve_plugin_file(const std::filesystem::path& root,
                                                         const std::filesystem::path& canonical_root,
                                                         std::string_view name);

// The npm plug-in folder's rules for a package name (trimmed): not empty,
// at most 214 bytes, no backslash or control character, not starting with
// "-" and without ":" (no option, no git, file or alias specification), at
// most one "/", no piece that is empty, "." or holds "..". The error names
// the rule.
std::expected<void, std::string> validate_package_name(std::string_view name);

// The package the snippet map of `npm_folder` (".snippet-map.json") ties
// to `snippet_key`; none when there is none or the map cannot be read.
std::optional<std::string> package_of_snippet(const std::filesystem::path& npm_folder, std::string_view snippet_key);

// One file of a plug-in read from its package or development folder: the
// bytes; none when the file is not there, so that the caller serves the
// copy the snippet stores (always so for an inline plug-in); or the error
// text. `package` is the package a "npm:" URL names; without it the
// snippet map of `npm_folder` (the npm plug-in folder, or why there is
// none) names it. A name that is empty or holds ".." is "Invalid filename".
using PluginFileRead = std::expected<std::optional<std::string>, std::string>;
PluginFileRead read_plugin_file(std::string_view snippet_key, const PluginSource& source, std::string_view name,
                                const std::optional<std::string>& package,
                                const std::expected<std::filesystem::path, std::string>& npm_folder);

}  // namespace tavrel_lib::plugin
