#pragma once

// The files a client gives the creating tools, turned into the input
// records of the store one for one and in the same order, and the choice of
// a new plug-in's entry file among them.
//
// A snippet file gets its `env` from the ending of its lower-cased name, a
// plug-in file its `type` (the two tables below differ on purpose); the
// name and the content are kept byte for byte, `abbr` is empty, the voice
// aliases an empty list, and every other field is none. The converters
// accept any name: the tools check names before converting.
//
// Pure: safe from any thread.

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_mcp/tool_params.h"
#include "tvl_models/file.h"

namespace tvl_mcp {

// The `env` of a snippet file from its name, lower-cased with full Unicode
// case mapping: ".js" and ".mjs" "javascript", ".sh" and ".bash" "shell",
// ".py" "python", ".html" and ".htm" "html", ".json" "json", any other
// name "plain". Cannot fail.
std::string language_from_filename(std::string_view filename);

// The `type` of a plug-in file: ".json" "json", ".html" and ".htm" "html",
// ".js" and ".mjs" "javascript", ".css" "css", any other name "text".
std::string plugin_file_type(std::string_view filename);

// The files of a new snippet (the short form a new snippet carries its
// files in, written by `new_snippet_text`): `env` by
// `language_from_filename`, no type.
std::vector<tvl_models::FileInput> raw_files_from_mcp_files(std::vector<McpFileInput> files);

// The files replacing a snippet's files: the same records as above, with no
// hot key, handed to the store as they are.
std::vector<tvl_models::FileInput> file_inputs_from_mcp_files(std::vector<McpFileInput> files);

// The files of a new plug-in: `type` by `plugin_file_type`, `env` "plain".
std::vector<tvl_models::FileInput> plugin_raw_files_from_mcp_files(std::vector<McpFileInput> files);

// The compact JSON text of a new snippet as the store's `create_snippet`
// reads it: no gist, not public, `files` each with its ten keys in order
// (filename, type, language, size, content, env, abbr, abbrMatch,
// expandIn, voiceAlias) and none written as null, `description`, no raw
// address.
std::string new_snippet_text(std::string description, std::vector<tvl_models::FileInput> files);

// Whether some input's name is byte for byte `name`.
bool has_file_named(const std::vector<McpFileInput>& files, std::string_view name);

// The first input whose name is neither "plugin.json" nor
// "plugin.meta.json" (byte for byte: "Plugin.json" is no manifest name);
// none when there is none. Points into `files`.
const McpFileInput* first_non_manifest_file(const std::vector<McpFileInput>& files);

// The index of the first input named byte for byte `name`, or none.
std::optional<std::size_t> file_position(const std::vector<McpFileInput>& files,
                                         std::string_view name);

// The entry of a plug-in made from `files` with `manifest`: the file that
// the manifest's `main` names when that is a string (else "index.html") and
// some input carries that name, else the first input that is no manifest;
// its key among `stored_keys`, the keys the store gave the inputs in their
// order. The first key when no input carries the name chosen, and the empty
// text when there are no keys.
std::string plugin_entry_key(const std::vector<McpFileInput>& files, const nlohmann::json& manifest,
                             const std::vector<std::string>& stored_keys);

// The same choice as a position among `files`: none when no input carries
// the name chosen (the store then takes the first key).
std::optional<std::size_t> plugin_entry_position(const std::vector<McpFileInput>& files,
                                                 const nlohmann::json& manifest);

}  // namespace tvl_mcp
