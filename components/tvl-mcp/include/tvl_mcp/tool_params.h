#pragma once

// The arguments of the tools, each read from the `arguments` value of a
// tool call into a record of its own before the tool does anything.
//
// Every record reads by the same rules (those of tvl_models/json/record.h,
// over the parsed tree): an object by exact key, its members visited in
// ascending byte order of their keys, so a wrong value is reported before a
// missing key and, of two wrong values, the one whose key sorts first; or
// an array by position in declaration order. Unknown keys are skipped. An
// optional field absent or null is none, and no record fills in a value of
// its own: the tool decides what none stands for. Reading checks the kind
// of each value only; it trims nothing, tests no text for emptiness and
// bounds no number. Any value that is neither an object nor an array fails
// with "invalid type: <found>, expected struct <Record>".
//
// The error texts are exactly those of the reader, with no position:
// "missing field `snippetKey`", "invalid type: null, expected a string",
// "invalid value: integer `-1`, expected usize", "invalid type: floating
// point `20.0`, expected usize", "invalid length 0, expected struct
// GetSnippetParams with 1 element", "invalid length 2, expected fewer
// elements in array".
//
// Field kinds: text (a string, "a string"), count (0 to 2^64 − 1 with no
// fraction or exponent, "usize"), flag (true or false, "a boolean"), list
// ("a sequence"), record ("struct <Record>") and, for `manifest` alone, any
// JSON value, null included. Optional fields may be left off the end of the
// array form, except `groupKey` of `CreatePluginParams`, whose element must
// be there (null for none).
//
// Reading is pure: safe from any thread, and it keeps nothing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/json/io.h"
#include "tvl_models/json/reader.h"

namespace tvl_mcp {

// --- the lookup tools ------------------------------------------------------

// find_groups_by_title
struct FindGroupsByTitleParams {
  std::string title;  // "title", required

  bool operator==(const FindGroupsByTitleParams&) const = default;
};

// get_snippet, get_plugin_snippet, delete_snippet, insert_snippet: alike but
// for their names, which their errors carry.
struct GetSnippetParams {
  std::string snippet_key;  // "snippetKey", required

  bool operator==(const GetSnippetParams&) const = default;
};
struct GetPluginSnippetParams {
  std::string snippet_key;  // "snippetKey", required

  bool operator==(const GetPluginSnippetParams&) const = default;
};
struct DeleteSnippetParams {
  std::string snippet_key;  // "snippetKey", required

  bool operator==(const DeleteSnippetParams&) const = default;
};
struct InsertSnippetParams {
  std::string snippet_key;  // "snippetKey", required

  bool operator==(const InsertSnippetParams&) const = default;
};

// search_snippets
struct SearchSnippetsParams {
  std::string query;                     // "query", required
  std::optional<std::string> group_key;  // "groupKey"
  std::optional<std::uint64_t> limit;    // "limit", a count

  bool operator==(const SearchSnippetsParams&) const = default;
};

// find_snippets_by_name
struct FindSnippetsByNameParams {
  std::string name;                      // "name", required
  std::optional<std::string> group_key;  // "groupKey"
  std::optional<bool> plugin_only;       // "pluginOnly"

  bool operator==(const FindSnippetsByNameParams&) const = default;
};

// list_snippets: no field is required, so {} and [] read.
struct ListSnippetsParams {
  std::optional<std::string> group_key;  // "groupKey"
  std::optional<std::uint64_t> limit;    // "limit", a count
  std::optional<bool> include_content;   // "includeContent"

  bool operator==(const ListSnippetsParams&) const = default;
};

// --- the creation and update tools ----------------------------------------

// One element of a `files` list: an object, or an array of exactly the
// two texts.
struct McpFileInput {
  std::string filename;  // "filename", required
  std::string content;   // "content", required

  bool operator==(const McpFileInput&) const = default;
};

// create_plugin. The array form holds all three elements.
struct CreatePluginParams {
  nlohmann::json manifest;               // "manifest", required: any value, kept whole
  std::vector<McpFileInput> files;       // "files", required
  std::optional<std::string> group_key;  // "groupKey", positional

  bool operator==(const CreatePluginParams&) const = default;
};

// create_snippet
struct CreateSnippetParams {
  std::string description;               // "description", required
  std::vector<McpFileInput> files;       // "files", required
  std::optional<std::string> group_key;  // "groupKey"

  bool operator==(const CreateSnippetParams&) const = default;
};

// update_snippet: an empty `files` list is a list, not none.
struct UpdateSnippetParams {
  std::string snippet_key;                         // "snippetKey", required
  std::optional<std::string> description;          // "description"
  std::optional<std::vector<McpFileInput>> files;  // "files"
  std::optional<std::string> group_key;            // "groupKey"

  bool operator==(const UpdateSnippetParams&) const = default;
};

// create_group
struct CreateGroupParams {
  std::string title;                      // "title", required
  std::optional<std::string> parent_key;  // "parentKey"

  bool operator==(const CreateGroupParams&) const = default;
};

// --- the clipboard, text and OCR tools ------------------------------------

// clipboard_search
struct ClipboardSearchParams {
  std::string query;                   // "query", required
  std::optional<std::uint64_t> limit;  // "limit", a count

  bool operator==(const ClipboardSearchParams&) const = default;
};

// clipboard_list: the count comes first in the array form.
struct ClipboardListParams {
  std::optional<std::uint64_t> limit;  // "limit", a count
  std::optional<std::string> group;    // "group": any text; the tool tests the word

  bool operator==(const ClipboardListParams&) const = default;
};

// clipboard_write and insert_text: alike but for their names.
struct ClipboardWriteParams {
  std::string text;  // "text", required

  bool operator==(const ClipboardWriteParams&) const = default;
};
struct InsertTextParams {
  std::string text;  // "text", required

  bool operator==(const InsertTextParams&) const = default;
};

// ocr_recognize: every field optional; `path` and `imageBase64` may both be
// given or neither, which the tool decides about.
struct OcrRecognizeParams {
  std::optional<std::string> path;                    // "path"
  std::optional<std::string> image_base64;            // "imageBase64"
  std::optional<std::vector<std::string>> languages;  // "languages"
  std::optional<std::string> provider;                // "provider"
  std::optional<std::string> paddle_model_version;    // "paddleModelVersion"
  std::optional<bool> include_blocks;                 // "includeBlocks"

  bool operator==(const OcrRecognizeParams&) const = default;
};

// ocr_download_models
struct OcrDownloadModelsParams {
  std::optional<std::string> model_version;  // "modelVersion"

  bool operator==(const OcrDownloadModelsParams&) const = default;
};

// Reads one record from a tool call's `arguments` (null when the call gave
// none); the error's `text()` is the reading error's text.
template <class P>
tvl_models::json::Result<P> read_params(const nlohmann::json& arguments) {
  return tvl_models::json::read_tree<P>(arguments);
}

tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, FindGroupsByTitleParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GetSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, GetPluginSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, DeleteSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, InsertSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, SearchSnippetsParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r,
                                         FindSnippetsByNameParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, ListSnippetsParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, McpFileInput& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CreatePluginParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CreateSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, UpdateSnippetParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, CreateGroupParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, ClipboardSearchParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, ClipboardListParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, ClipboardWriteParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, InsertTextParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OcrRecognizeParams& out);
tvl_models::json::Result<void> read_json(tvl_models::json::Reader& r, OcrDownloadModelsParams& out);

}  // namespace tvl_mcp
