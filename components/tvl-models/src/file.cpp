#include "tvl_models/file.h"

#include <tuple>

#include "as_written.h"
#include "file_fields.h"
#include "library_fields.h"
#include "orvane_utils/text.h"
#include "settings_indexed_record.h"
#include "stored_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

using fields::content_fields;
using fields::kFileSchema;

constexpr auto kFileInputSchema = json::schema_from<FileInput>(
    "FileInput", std::tuple_cat(content_fields<FileInput>(),
                                std::tuple(json::defaulted("expandIn", &FileInput::expand_in),
                                           json::defaulted("hotkey", &FileInput::hotkey),
                                           json::defaulted("voiceAlias", &FileInput::voice_alias))));

// The inline form leaves `hotkey` out.
constexpr auto kInlineFileSchema = json::schema_from<FileInput>(
    "RawFile", std::tuple_cat(content_fields<FileInput>(),
                              std::tuple(json::defaulted("expandIn", &FileInput::expand_in),
                                         json::defaulted("voiceAlias", &FileInput::voice_alias))));

// A file's content as a summary reads it: checked, and dropped.
constexpr auto kFileSummarySchema = fields::file_schema<fields::CheckedTextCodec>();
// Every text of a file as a read of its `valid` alone takes it.
constexpr auto kFileValidSchema = fields::file_schema<fields::CheckedTextCodec, fields::CheckedTextCodec>();

constexpr auto kSimpleFileSchema = json::schema<SimpleFile>(
    "SimpleFile",
    json::defaulted("env", &SimpleFile::env),
    json::defaulted("abbr", &SimpleFile::abbr),
    json::defaulted("voice_alias", &SimpleFile::voice_alias));

}  // namespace

CaseRule case_rule(const std::optional<std::string>& abbr_match, bool adaptive_case) {
  const CaseRule from_settings = adaptive_case ? CaseRule::kAdaptive : CaseRule::kStrict;
  if (!abbr_match) return from_settings;
  const std::string_view rule = orvane_utils::text::trim_ascii(*abbr_match);
  if (rule == "strict" || rule == "caseSensitive") return CaseRule::kStrict;
  if (rule == "ignore" || rule == "ignoreCase") return CaseRule::kIgnore;
  if (rule == "adapt" || rule == "adaptive") return CaseRule::kAdaptive;
  return from_settings;
}

json::Result<void> read_json(json::Reader& r, File& out) {
  return settings_detail::IndexedRecord<kFileSchema>::read(r, out);
}

void write_json(json::Writer& w, const File& value) { json::write_record(w, value, kFileSchema); }
std::string describe_json(json::TypeScript& ts, const File*) {
  return json::describe_record(ts, kFileSchema);
}

void detail::write_file_fields(json::Writer& w, const File& file) {
  json::write_fields(w, file, kFileSchema);
}

json::Result<void> read_json(json::Reader& r, FileInput& out) {
  return json::read_record(r, out, kFileInputSchema);
}
std::string describe_json(json::TypeScript& ts, const FileInput*) {
  return json::describe_record(ts, kFileInputSchema);
}

json::Result<void> read_inline_file(json::Reader& r, FileInput& out) {
  return json::read_record(r, out, kInlineFileSchema);
}

void write_inline_file(json::Writer& w, const FileInput& value) {
  json::write_record(w, value, kInlineFileSchema);
}

json::Result<void> read_json(json::Reader& r, SimpleFile& out) {
  return json::read_record(r, out, kSimpleFileSchema);
}

void write_json(json::Writer& w, const SimpleFile& value) {
  json::write_record(w, value, kSimpleFileSchema);
}

json::Result<File> File::from_json(std::string_view text) { return json::read_text<File>(text); }

bool File::write_stored(json::IndentedTextWriter& w, std::string_view stored) {
  return json::stored::write_stored<kFileSchema>(w, stored);
}

json::Result<File> File::summary_from_json(std::string_view text) {
  json::Result<File> out(std::in_place);
  auto status = summary_from_json_into(text, *out);
  if (!status) out = std::unexpected(std::move(status.error()));
  return out;
}

json::Result<void> File::summary_from_json_into(std::string_view text, File& into) {
  // Nearly every stored file is as the program wrote it, read in its own
  // order; any other text is read, and refused, by the field table.
  if (detail::read_file_as_written(text, into)) return {};
  return settings_detail::read_indexed_text_into<kFileSummarySchema>(text, into);
}

json::Result<std::int32_t> File::valid_from_json(std::string_view text) {
  auto file = settings_detail::read_indexed_text<kFileValidSchema>(text);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->valid;
}

json::Result<File> File::from_value(const nlohmann::json& value) {
  return json::read_tree<File>(value);
}

std::string File::serialize() const { return json::write_text(*this); }

nlohmann::json File::to_value() const { return json::write_tree(*this); }

json::Result<FileInput> FileInput::from_value(const nlohmann::json& value) {
  return json::read_tree<FileInput>(value);
}

File FileInput::to_file(std::string key, std::string super_key) const {
  return File{std::move(key), std::move(super_key), filename,   type,      language,
              size,           content,              env,        abbr,      abbr_match,
              1,              expand_in,            hotkey,     voice_alias};
}

SimpleFile SimpleFile::of(const File& file) {
  return SimpleFile{file.env, file.abbr, file.voice_alias};
}

}  // namespace tvl_models
