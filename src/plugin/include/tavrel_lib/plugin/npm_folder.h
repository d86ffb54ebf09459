#pragma once

// The npm plug-in folder ("plugins-npm" in the data directory): npm's own
// `package.json` and `node_modules`, and beside them the snippet map
// (".snippet-map.json", package name to the plug-in snippet made from it).
//
// Safe from any thread. Changes of the map are serialised per folder and
// land whole (a temporary file renamed over the old one); a map that cannot
// be read is reported, never replaced. npm runs in one folder are
// serialised by `NpmFolderLock`.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::plugin::npm {

// "plugins-npm" in the application data directory, or "App data dir not
// available". Creates nothing.
std::expected<std::filesystem::path, std::string> default_folder();

// Makes `folder` (with its parents) and, when it has none, its first
// `package.json` ({"dependencies":{},"description":"Tavrel npm plugins"}),
// so that npm never walks up to a parent folder's project. An existing
// `package.json` is left as it is. The I/O error's text on failure.
std::expected<void, std::string> ensure_folder(const std::filesystem::path& folder);

// Package name to snippet key, in the byte order of the names.
using SnippetMap = std::map<std::string, std::string>;

// The map's file form: "{}" when empty, else one member a line, indented by
// two spaces, no line end after the closing brace.
std::string write_snippet_map_text(const SnippetMap& map);

// The map of `folder`; empty when the file is missing. A file that is not
// one JSON object of strings fails with the reader's message (line and
// column), and is left as it is.
std::expected<SnippetMap, std::string> read_snippet_map(const std::filesystem::path& folder);

// Reads the map, lets `change` edit it and writes it back whole (creating
// the folder first), all under the folder's map lock: two changes never lose
// each other. Nothing is written when reading fails.
std::expected<void, std::string> change_snippet_map(const std::filesystem::path& folder,
                                                    const std::function<void(SnippetMap&)>& change);

// The package the map ties to `snippet_key` (the first in name order when
// several do), none when there is none; the map's read error otherwise.
std::expected<std::optional<std::string>, std::string> find_package_by_snippet_key(
    const std::filesystem::path& folder, std::string_view snippet_key);

// The names under "dependencies" of the folder's `package.json`, in byte
// order; empty without the file or without such an object. The I/O or JSON
// error's text when the file cannot be read.
std::expected<std::vector<std::string>, std::string> list_packages(
    const std::filesystem::path& folder);

// Held while npm runs in a folder: one npm process a folder at a time, in
// this process.
class NpmFolderLock {
 public:
  explicit NpmFolderLock(const std::filesystem::path& folder);
  ~NpmFolderLock();
  NpmFolderLock(const NpmFolderLock&) = delete;
  NpmFolderLock& operator=(const NpmFolderLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace tavrel_lib::plugin::npm
