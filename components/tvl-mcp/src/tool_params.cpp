#include "tvl_mcp/tool_params.h"

#include "tvl_models/json/record.h"

namespace tvl_mcp {

namespace {

namespace record_json = tvl_models::json;

// A count that may be none: null or left out.
using OptionalCount = record_json::OptionalCodec<std::uint64_t, record_json::CountCodec>;

// Optional fields are `defaulted`: none when absent from an object or cut
// off the end of an array. The one `optional` field must stand in the array.
constexpr auto kFindGroupsByTitle = record_json::schema<FindGroupsByTitleParams>(
    "FindGroupsByTitleParams", record_json::required("title", &FindGroupsByTitleParams::title));
constexpr auto kGetSnippet = record_json::schema<GetSnippetParams>(
    "GetSnippetParams", record_json::required("snippetKey", &GetSnippetParams::snippet_key));
constexpr auto kGetPluginSnippet = record_json::schema<GetPluginSnippetParams>(
    "GetPluginSnippetParams",
    record_json::required("snippetKey", &GetPluginSnippetParams::snippet_key));
constexpr auto kDeleteSnippet = record_json::schema<DeleteSnippetParams>(
    "DeleteSnippetParams", record_json::required("snippetKey", &DeleteSnippetParams::snippet_key));
constexpr auto kInsertSnippet = record_json::schema<InsertSnippetParams>(
    "InsertSnippetParams", record_json::required("snippetKey", &InsertSnippetParams::snippet_key));

using Search = SearchSnippetsParams;
constexpr auto kSearchSnippets = record_json::schema<Search>(
    "SearchSnippetsParams", record_json::required("query", &Search::query),
    record_json::defaulted("groupKey", &Search::group_key),
    record_json::defaulted<OptionalCount>("limit", &Search::limit));

using ByName = FindSnippetsByNameParams;
constexpr auto kFindSnippetsByName = record_json::schema<ByName>(
    "FindSnippetsByNameParams", record_json::required("name", &ByName::name),
    record_json::defaulted("groupKey", &ByName::group_key),
    record_json::defaulted("pluginOnly", &ByName::plugin_only));

using List = ListSnippetsParams;
constexpr auto kListSnippets = record_json::schema<List>(
    "ListSnippetsParams", record_json::defaulted("groupKey", &List::group_key),
    record_json::defaulted<OptionalCount>("limit", &List::limit),
    record_json::defaulted("includeContent", &List::include_content));

constexpr auto kMcpFileInput = record_json::schema<McpFileInput>(
    "McpFileInput", record_json::required("filename", &McpFileInput::filename),
    record_json::required("content", &McpFileInput::content));

using Plugin = CreatePluginParams;
constexpr auto kCreatePlugin = record_json::schema<Plugin>(
    "CreatePluginParams", record_json::required("manifest", &Plugin::manifest),
    record_json::required("files", &Plugin::files),
    record_json::optional("groupKey", &Plugin::group_key));

using Create = CreateSnippetParams;
constexpr auto kCreateSnippet = record_json::schema<Create>(
    "CreateSnippetParams", record_json::required("description", &Create::description),
    record_json::required("files", &Create::files),
    record_json::defaulted("groupKey", &Create::group_key));

using Update = UpdateSnippetParams;
constexpr auto kUpdateSnippet = record_json::schema<Update>(
    "UpdateSnippetParams", record_json::required("snippetKey", &Update::snippet_key),
    record_json::defaulted("description", &Update::description),
    record_json::defaulted("files", &Update::files),
    record_json::defaulted("groupKey", &Update::group_key));

constexpr auto kCreateGroup = record_json::schema<CreateGroupParams>(
    "CreateGroupParams", record_json::required("title", &CreateGroupParams::title),
    record_json::defaulted("parentKey", &CreateGroupParams::parent_key));

constexpr auto kClipboardSearch = record_json::schema<ClipboardSearchParams>(
    "ClipboardSearchParams", record_json::required("query", &ClipboardSearchParams::query),
    record_json::defaulted<OptionalCount>("limit", &ClipboardSearchParams::limit));

constexpr auto kClipboardList = record_json::schema<ClipboardListParams>(
    "ClipboardListParams",
    record_json::defaulted<OptionalCount>("limit", &ClipboardListParams::limit),
    record_json::defaulted("group", &ClipboardListParams::group));

constexpr auto kClipboardWrite = record_json::schema<ClipboardWriteParams>(
    "ClipboardWriteParams", record_json::required("text", &ClipboardWriteParams::text));
constexpr auto kInsertText = record_json::schema<InsertTextParams>(
    "InsertTextParams", record_json::required("text", &InsertTextParams::text));

using Ocr = OcrRecognizeParams;
constexpr auto kOcrRecognize = record_json::schema<Ocr>(
    "OcrRecognizeParams", record_json::defaulted("path", &Ocr::path),
    record_json::defaulted("imageBase64", &Ocr::image_base64),
    record_json::defaulted("languages", &Ocr::languages),
    record_json::defaulted("provider", &Ocr::provider),
    record_json::defaulted("paddleModelVersion", &Ocr::paddle_model_version),
    record_json::defaulted("includeBlocks", &Ocr::include_blocks));

constexpr auto kOcrDownloadModels = record_json::schema<OcrDownloadModelsParams>(
    "OcrDownloadModelsParams",
    record_json::defaulted("modelVersion", &OcrDownloadModelsParams::model_version));

}  // namespace

record_json::Result<void> read_json(record_json::Reader& r, FindGroupsByTitleParams& out) {
  return record_json::read_record(r, out, kFindGroupsByTitle);
}
record_json::Result<void> read_json(record_json::Reader& r, GetSnippetParams& out) {
  return record_json::read_record(r, out, kGetSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, GetPluginSnippetParams& out) {
  return record_json::read_record(r, out, kGetPluginSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, DeleteSnippetParams& out) {
  return record_json::read_record(r, out, kDeleteSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, InsertSnippetParams& out) {
  return record_json::read_record(r, out, kInsertSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, SearchSnippetsParams& out) {
  return record_json::read_record(r, out, kSearchSnippets);
}
record_json::Result<void> read_json(record_json::Reader& r, FindSnippetsByNameParams& out) {
  return record_json::read_record(r, out, kFindSnippetsByName);
}
record_json::Result<void> read_json(record_json::Reader& r, ListSnippetsParams& out) {
  return record_json::read_record(r, out, kListSnippets);
}
record_json::Result<void> read_json(record_json::Reader& r, McpFileInput& out) {
  return record_json::read_record(r, out, kMcpFileInput);
}
record_json::Result<void> read_json(record_json::Reader& r, CreatePluginParams& out) {
  return record_json::read_record(r, out, kCreatePlugin);
}
record_json::Result<void> read_json(record_json::Reader& r, CreateSnippetParams& out) {
  return record_json::read_record(r, out, kCreateSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, UpdateSnippetParams& out) {
  return record_json::read_record(r, out, kUpdateSnippet);
}
record_json::Result<void> read_json(record_json::Reader& r, CreateGroupParams& out) {
  return record_json::read_record(r, out, kCreateGroup);
}
record_json::Result<void> read_json(record_json::Reader& r, ClipboardSearchParams& out) {
  return record_json::read_record(r, out, kClipboardSearch);
}
record_json::Result<void> read_json(record_json::Reader& r, ClipboardListParams& out) {
  return record_json::read_record(r, out, kClipboardList);
}
record_json::Result<void> read_json(record_json::Reader& r, ClipboardWriteParams& out) {
  return record_json::read_record(r, out, kClipboardWrite);
}
record_json::Result<void> read_json(record_json::Reader& r, InsertTextParams& out) {
  return record_json::read_record(r, out, kInsertText);
}
record_json::Result<void> read_json(record_json::Reader& r, OcrRecognizeParams& out) {
  return record_json::read_record(r, out, kOcrRecognize);
}
record_json::Result<void> read_json(record_json::Reader& r, OcrDownloadModelsParams& out) {
  return record_json::read_record(r, out, kOcrDownloadModels);
}

}  // namespace tvl_mcp
