#pragma once

// Where a plug-in snippet's files come from, told by the `url` of its
// manifest: an npm package, a local development folder inside one of the
// folders the user allowed, or the snippet's own files in the database.
// Pure functions of their arguments and the file system; safe from any
// thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrel_lib::plugin {

struct PluginSource {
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

}  // namespace tavrel_lib::plugin
