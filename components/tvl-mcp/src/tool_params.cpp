#include "tvl_mcp/tool_params.h"

#include "tvl_models/json/record.h"

namespace tvl_mcp {

namespace {

namespace json = tvl_models::json;

// A count that may be none: null or left out.
using OptionalCount = json::OptionalCodec<std::uint64_t, json::CountCodec>;

// Optional fields are `defaulted`: none when absent from an object or cut
// off the end of an array. The one `optional` field must stand in the array.
constexpr auto kFindGroupsByTitle = json::schema<FindGroupsByTitleParams>(
    "FindGroupsByTitleParams", json::required("title", &FindGroupsByTitleParams::title));
constexpr auto kGetSnippet = json::schema<GetSnippetParams>(
    "GetSnippetParams", json::required("snippetKey", &GetSnippetParams::snippet_key));
constexpr auto kGetPluginSnippet = json::schema<GetPluginSnippetParams>(
    "GetPluginSnippetParams", json::required("snippetKey", &GetPluginSnippetParams::snippet_key));
constexpr auto kDeleteSnippet = json::schema<DeleteSnippetParams>(
    "DeleteSnippetParams", json::required("snippetKey", &DeleteSnippetParams::snippet_key));
constexpr auto kInsertSnippet = json::schema<InsertSnippetParams>(
    "InsertSnippetParams", json::required("snippetKey", &InsertSnippetParams::snippet_key));

using Search = SearchSnippetsParams;
constexpr auto kSearchSnippets =
    json::schema<Search>("SearchSnippetsParams", json::required("query", &Search::query),
                         json::defaulted("groupKey", &Search::group_key),
                         json::defaulted<OptionalCount>("limit", &Search::limit));

using ByName = FindSnippetsByNameParams;
constexpr auto kFindSnippetsByName =
    json::schema<ByName>("FindSnippetsByNameParams", json::required("name", &ByName::name),
                         json::defaulted("groupKey", &ByName::group_key),
                         json::defaulted("pluginOnly", &ByName::plugin_only));

using List = ListSnippetsParams;
constexpr auto kListSnippets =
    json::schema<List>("ListSnippetsParams", json::defaulted("groupKey", &List::group_key),
                       json::defaulted<OptionalCount>("limit", &List::limit),
                       json::defaulted("includeContent", &List::include_content));

constexpr auto kMcpFileInput =
    json::schema<McpFileInput>("McpFileInput", json::required("filename", &McpFileInput::filename),
                               json::required("content", &McpFileInput::content));

using Plugin = CreatePluginParams;
constexpr auto kCreatePlugin = json::schema<Plugin>(
    "CreatePluginParams", json::required("manifest", &Plugin::manifest),
    json::required("files", &Plugin::files), json::optional("groupKey", &Plugin::group_key));

using Create = CreateSnippetParams;
constexpr auto kCreateSnippet = json::schema<Create>(
    "CreateSnippetParams", json::required("description", &Create::description),
    json::required("files", &Create::files), json::defaulted("groupKey", &Create::group_key));

using Update = UpdateSnippetParams;
constexpr auto kUpdateSnippet = json::schema<Update>(
    "UpdateSnippetParams", json::required("snippetKey", &Update::snippet_key),
    json::defaulted("description", &Update::description), json::defaulted("files", &Update::files),
    json::defaulted("groupKey", &Update::group_key));

constexpr auto kCreateGroup = json::schema<CreateGroupParams>(
    "CreateGroupParams", json::required("title", &CreateGroupParams::title),
    json::defaulted("parentKey", &CreateGroupParams::parent_key));

constexpr auto kClipboardSearch = json::schema<ClipboardSearchParams>(
    "ClipboardSearchParams", json::required("query", &ClipboardSearchParams::query),
    json::defaulted<OptionalCount>("limit", &ClipboardSearchParams::limit));

constexpr auto kClipboardList = json::schema<ClipboardListParams>(
    "ClipboardListParams", json::defaulted<OptionalCount>("limit", &ClipboardListParams::limit),
    json::defaulted("group", &ClipboardListParams::group));

constexpr auto kClipboardWrite = json::schema<ClipboardWriteParams>(
    "ClipboardWriteParams", json::required("text", &ClipboardWriteParams::text));
constexpr auto kInsertText = json::schema<InsertTextParams>(
    "InsertTextParams", json::required("text", &InsertTextParams::text));

using Ocr = OcrRecognizeParams;
constexpr auto kOcrRecognize = json::schema<Ocr>(
    "OcrRecognizeParams", json::defaulted("path", &Ocr::path),
    json::defaulted("imageBase64", &Ocr::image_base64),
    json::defaulted("languages", &Ocr::languages), json::defaulted("provider", &Ocr::provider),
    json::defaulted("paddleModelVersion", &Ocr::paddle_model_version),
    json::defaulted("includeBlocks", &Ocr::include_blocks));

constexpr auto kOcrDownloadModels = json::schema<OcrDownloadModelsParams>(
    "OcrDownloadModelsParams",
    json::defaulted("modelVersion", &OcrDownloadModelsParams::model_version));

}  // namespace

json::Result<void> read_json(json::Reader& r, FindGroupsByTitleParams& out) {
  return json::read_record(r, out, kFindGroupsByTitle);
}
json::Result<void> read_json(json::Reader& r, GetSnippetParams& out) {
  return json::read_record(r, out, kGetSnippet);
}
json::Result<void> read_json(json::Reader& r, GetPluginSnippetParams& out) {
  return json::read_record(r, out, kGetPluginSnippet);
}
json::Result<void> read_json(json::Reader& r, DeleteSnippetParams& out) {
  return json::read_record(r, out, kDeleteSnippet);
}
json::Result<void> read_json(json::Reader& r, InsertSnippetParams& out) {
  return json::read_record(r, out, kInsertSnippet);
}
json::Result<void> read_json(json::Reader& r, SearchSnippetsParams& out) {
  return json::read_record(r, out, kSearchSnippets);
}
json::Result<void> read_json(json::Reader& r, FindSnippetsByNameParams& out) {
  return json::read_record(r, out, kFindSnippetsByName);
}
json::Result<void> read_json(json::Reader& r, ListSnippetsParams& out) {
  return json::read_record(r, out, kListSnippets);
}
json::Result<void> read_json(json::Reader& r, McpFileInput& out) {
  return json::read_record(r, out, kMcpFileInput);
}
json::Result<void> read_json(json::Reader& r, CreatePluginParams& out) {
  return json::read_record(r, out, kCreatePlugin);
}
json::Result<void> read_json(json::Reader& r, CreateSnippetParams& out) {
  return json::read_record(r, out, kCreateSnippet);
}
json::Result<void> read_json(json::Reader& r, UpdateSnippetParams& out) {
  return json::read_record(r, out, kUpdateSnippet);
}
json::Result<void> read_json(json::Reader& r, CreateGroupParams& out) {
  return json::read_record(r, out, kCreateGroup);
}
json::Result<void> read_json(json::Reader& r, ClipboardSearchParams& out) {
  return json::read_record(r, out, kClipboardSearch);
}
json::Result<void> read_json(json::Reader& r, ClipboardListParams& out) {
  return json::read_record(r, out, kClipboardList);
}
json::Result<void> read_json(json::Reader& r, ClipboardWriteParams& out) {
  return json::read_record(r, out, kClipboardWrite);
}
json::Result<void> read_json(json::Reader& r, InsertTextParams& out) {
  return json::read_record(r, out, kInsertText);
}
json::Result<void> read_json(json::Reader& r, OcrRecognizeParams& out) {
  return json::read_record(r, out, kOcrRecognize);
}
json::Result<void> read_json(json::Reader& r, OcrDownloadModelsParams& out) {
  return json::read_record(r, out, kOcrDownloadModels);
}

}  // namespace tvl_mcp
