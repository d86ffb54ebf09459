#pragma once

// A saved copy of one file's content at one moment, for the editor's history,
// and the input of the command that saves one.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

inline constexpr std::string_view kFileVersionKeyPrefix = "file_version_id_";
// The `source` of the editor's regular saves while the user types.
inline constexpr std::string_view kAutosaveSource = "autosave";

// The prefix every version key of the file `file_key` starts with:
// "file_version_id_" + file key + "_". The closing underscore keeps apart the
// versions of a file whose key is a prefix of another file's key.
std::string file_version_key_prefix(std::string_view file_key);

// A new version key of the file: the prefix above and a new version-4 UUID.
std::string new_file_version_key(std::string_view file_key);

struct FileVersion {
  std::string key;                           // "key"
  std::string file_key;                      // "fileKey"
  std::string snippet_key;                   // "snippetKey": the file's owner when saved
  std::string filename;                      // "filename"
  std::string env;                           // "env"
  std::string content;                       // "content"
  std::string source;                        // "source": "seed", "autosave", "apply", "manual"…
  std::optional<std::string> editor_id;      // "editorId"
  std::optional<std::string> editor_family;  // "editorFamily"
  std::optional<std::string> editor_version; // "editorVersion"
  std::string created_at;                    // "createdAt": RFC 3339, not checked on reading

  bool operator==(const FileVersion&) const = default;

  // An object, or an array of all 11 values ("struct FileVersion").
  static json::Result<FileVersion> from_json(std::string_view text);
  std::string serialize() const;
};

// What the editor hands over to save a version. Only read.
struct CreateFileVersionInput {
  std::string file_key;                      // "fileKey"
  std::string content;                       // "content"
  std::string source;                        // "source"
  std::optional<std::string> editor_id;      // "editorId"
  std::optional<std::string> editor_family;  // "editorFamily"
  std::optional<std::string> editor_version; // "editorVersion"

  bool operator==(const CreateFileVersionInput&) const = default;

  // The command argument `input`: an object, or an array of exactly 6 values
  // ("struct CreateFileVersionInput").
  static json::Result<CreateFileVersionInput> from_value(const nlohmann::json& value);
};

json::Result<void> read_json(json::Reader& r, FileVersion& out);
void write_json(json::Writer& w, const FileVersion& value);
std::string describe_json(json::TypeScript& ts, const FileVersion*);
json::Result<void> read_json(json::Reader& r, CreateFileVersionInput& out);
std::string describe_json(json::TypeScript& ts, const CreateFileVersionInput*);

}  // namespace tvl_models
