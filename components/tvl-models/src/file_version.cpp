#include "tvl_models/file_version.h"

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/record_key.h"

namespace tvl_models {

namespace {

constexpr auto kVersionSchema = json::schema<FileVersion>(
    "FileVersion",
    json::required("key", &FileVersion::key),
    json::required("fileKey", &FileVersion::file_key),
    json::required("snippetKey", &FileVersion::snippet_key),
    json::required("filename", &FileVersion::filename),
    json::required("env", &FileVersion::env),
    json::required("content", &FileVersion::content),
    json::required("source", &FileVersion::source),
    json::optional("editorId", &FileVersion::editor_id),
    json::optional("editorFamily", &FileVersion::editor_family),
    json::optional("editorVersion", &FileVersion::editor_version),
    json::required("createdAt", &FileVersion::created_at));

constexpr auto kInputSchema = json::schema<CreateFileVersionInput>(
    "CreateFileVersionInput",
    json::required("fileKey", &CreateFileVersionInput::file_key),
    json::required("content", &CreateFileVersionInput::content),
    json::required("source", &CreateFileVersionInput::source),
    json::optional("editorId", &CreateFileVersionInput::editor_id),
    json::optional("editorFamily", &CreateFileVersionInput::editor_family),
    json::optional("editorVersion", &CreateFileVersionInput::editor_version));

}  // namespace

std::string file_version_key_prefix(std::string_view file_key) {
  std::string prefix(kFileVersionKeyPrefix);
  prefix.append(file_key);
  prefix.push_back('_');
  return prefix;
}

std::string new_file_version_key(std::string_view file_key) {
  return file_version_key_prefix(file_key) + new_uuid();
}

json::Result<void> read_json(json::Reader& r, FileVersion& out) {
  return json::read_record(r, out, kVersionSchema);
}

void write_json(json::Writer& w, const FileVersion& value) {
  json::write_record(w, value, kVersionSchema);
}
std::string describe_json(json::TypeScript& ts, const FileVersion*) {
  return json::describe_record(ts, kVersionSchema);
}

json::Result<void> read_json(json::Reader& r, CreateFileVersionInput& out) {
  return json::read_record(r, out, kInputSchema);
}
std::string describe_json(json::TypeScript& ts, const CreateFileVersionInput*) {
  return json::describe_record(ts, kInputSchema);
}

json::Result<FileVersion> FileVersion::from_json(std::string_view text) {
  return json::read_text<FileVersion>(text);
}

std::string FileVersion::serialize() const { return json::write_text(*this); }

json::Result<CreateFileVersionInput> CreateFileVersionInput::from_value(
    const nlohmann::json& value) {
  return json::read_tree<CreateFileVersionInput>(value);
}

}  // namespace tvl_models
