#pragma once

// Plug-ins brought in from a folder on disk: copied whole into a new
// plug-in snippet, or linked for development (the snippet holds only the
// manifest and its pages are read from the folder as they are then). Both
// go into the "MCP Plugins" group with plug-in mode on, and both are the
// user's own choice, so a back end they bring is approved here. Safe from
// any thread; each reads the folder before it answers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel_lib/plugin/backend_parts.h"

namespace tavrel_lib::plugin::plugin_import {

// One file a folder walk gathered.
struct CollectedFile {
  std::string filename;  // relative to the chosen folder, "/" between steps
  std::string content;   // the text, or base64 of a picture's bytes
  std::string type;      // "json", "html", "javascript", … "text"
};

// The type label of a stored file by its name's ending.
std::string type_label(std::string_view filename);

// Gathers the usable files of `dir` (under `root`, both resolved) into
// `files`: text files (js, mjs, json, html, htm, css, svg, txt, md, py, and
// `program`, the back end's, whatever its ending) as text, pictures (png, jpg, jpeg, gif, webp, ico) as base64; folders down to
// 8 levels, and none once 500 files are gathered (the folder being read is
// read to its end); "node_modules" folders are passed over, and so is
// anything a link leads to outside `root`. "Failed to read directory: …"
// for a folder that cannot be listed, "Failed to read <name>: …" for a
// text file that cannot be read as UTF-8 text.
std::expected<void, std::string> collect_dir_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                                                   std::uint32_t depth, std::vector<CollectedFile>& files,
                                                   const std::string& program = {});

// A new plug-in snippet holding the folder's usable files; its key. The
// description is the manifest's `title` ("Plugin" without one), the entry
// the file its `main` names ("index.html" without one), else the first
// file that is not a top-level manifest. Fails with "Invalid path: …",
// "No plugin.json or plugin.meta.json found in directory", "Failed to
// read <manifest>: …", "Invalid manifest JSON: …", the walk's texts, "No
// files found in directory" or the store's text; nothing is stored then.
std::expected<std::string, std::string> import_plugin_from_directory(BackendParts store, std::string_view path);

// A new plug-in snippet whose one file, "plugin.json", is the folder's
// manifest with `url` set to "devlink:" and the folder's resolved path; its
// key. Once it is stored, the folder itself (not its parent) is added to
// the settings' `devPluginBaseDirs` unless a listed folder covers it, in
// one locked change of the record, and `settings_changed` is called when
// the record changed. Fails as the import does, and with "Manifest is not
// an object"; nothing is stored then.
std::expected<std::string, std::string> import_plugin_from_directory_as_devlink(
    BackendParts store, std::string_view path, const std::function<void()>& settings_changed);

}  // namespace tavrel_lib::plugin::plugin_import
