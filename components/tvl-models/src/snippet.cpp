#include "tvl_models/snippet.h"

#include "as_written.h"
#include "library_fields.h"
#include "settings_indexed_record.h"
#include "stored_record.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

using fields::kSnippetSchema;

constexpr auto kSnippetSummarySchema = fields::snippet_schema<fields::CheckedTextCodec>();

// The files of a new snippet in their inline form.
struct InlineFileCodec {
  static json::Result<void> read(json::Reader& r, FileInput& out) { return read_inline_file(r, out); }
  static void write(json::Writer& w, const FileInput& value) { write_inline_file(w, value); }
};

constexpr auto kRawSnippetSchema = json::schema<RawSnippet>(
    "RawSnippet",
    json::optional("gid", &RawSnippet::gid),
    json::required("public", &RawSnippet::is_public),
    json::required<json::ListCodec<FileInput, InlineFileCodec>>("files", &RawSnippet::files),
    json::required("description", &RawSnippet::description),
    json::optional("rawurl", &RawSnippet::raw_url));

constexpr auto kWithFilesSchema = json::schema<SnippetWithFiles>(
    "SnippetWithFiles",
    json::required("snippet", &SnippetWithFiles::snippet),
    json::required("files", &SnippetWithFiles::files));

// The keys written after the snippet's own.
constexpr auto kListedSchema = json::schema<ListedSnippet>(
    "ListedSnippet",
    json::required("abbr", &ListedSnippet::abbr),
    json::required("preview", &ListedSnippet::preview));

}  // namespace

json::Result<void> read_json(json::Reader& r, Snippet& out) {
  return settings_detail::IndexedRecord<kSnippetSchema>::read(r, out);
}

void write_json(json::Writer& w, const Snippet& value) {
  json::write_record(w, value, kSnippetSchema);
}
std::string describe_json(json::TypeScript& ts, const Snippet*) {
  return json::describe_record(ts, kSnippetSchema);
}

json::Result<void> read_json(json::Reader& r, RawSnippet& out) {
  return json::read_record(r, out, kRawSnippetSchema);
}

void write_json(json::Writer& w, const RawSnippet& value) {
  json::write_record(w, value, kRawSnippetSchema);
}

void write_json(json::Writer& w, const SnippetWithFiles& value) {
  json::write_record(w, value, kWithFilesSchema);
}
std::string describe_json(json::TypeScript& ts, const SnippetWithFiles*) {
  return json::describe_record(ts, kWithFilesSchema);
}

void write_json(json::Writer& w, const ListedSnippet& value) {
  w.begin_object();
  json::write_fields(w, *value.snippet, kSnippetSchema);
  json::write_fields(w, value, kListedSchema);
  w.end_object();
}
std::string describe_json(json::TypeScript& ts, const ListedSnippet*) {
  return ts.record(kListedSchema.name, &kListedSchema, [&] {
    return json::followed_by(json::record_members(ts, kSnippetSchema), json::record_members(ts, kListedSchema));
  });
}

json::Result<Snippet> Snippet::from_json(std::string_view text) {
  return json::read_text<Snippet>(text);
}

bool Snippet::write_stored(json::IndentedTextWriter& w, std::string_view stored) {
  return json::stored::write_stored<kSnippetSchema>(w, stored);
}

json::Result<Snippet> Snippet::summary_from_json(std::string_view text) {
  json::Result<Snippet> out(std::in_place);
  auto status = summary_from_json_into(text, *out);
  if (!status) out = std::unexpected(std::move(status.error()));
  return out;
}

json::Result<void> Snippet::summary_from_json_into(std::string_view text, Snippet& into) {
  // As for a file: a snippet as the program wrote it is read in its order,
  // any other text by the field table.
  if (detail::read_snippet_summary_as_written(text, into)) return {};
  return settings_detail::read_indexed_text_into<kSnippetSummarySchema>(text, into);
}

json::Result<Snippet> Snippet::from_value(const nlohmann::json& value) {
  return json::read_tree<Snippet>(value);
}

std::string Snippet::serialize() const { return json::write_text(*this); }

nlohmann::json Snippet::to_value() const { return json::write_tree(*this); }

json::Result<RawSnippet> RawSnippet::from_json(std::string_view text) {
  return json::read_text<RawSnippet>(text);
}

std::string RawSnippet::serialize() const { return json::write_text(*this); }

std::string SnippetWithFiles::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models
