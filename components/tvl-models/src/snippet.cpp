#include "tvl_models/snippet.h"

#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

constexpr auto kSnippetSchema = json::schema<Snippet>(
    "Snippet",
    json::required("key", &Snippet::key),
    json::optional("gid", &Snippet::gid),
    json::required("superKey", &Snippet::super_key),
    json::required("description", &Snippet::description),
    json::required("files", &Snippet::files),
    json::required("createdat", &Snippet::created_at),
    json::required("updatedat", &Snippet::updated_at),
    json::required("public", &Snippet::is_public),
    json::defaulted("flag", &Snippet::flag),
    json::optional("rawurl", &Snippet::raw_url),
    json::defaulted("pluginMode", &Snippet::plugin_mode),
    json::defaulted("pluginEntry", &Snippet::plugin_entry));

constexpr auto kRawSnippetSchema = json::schema<RawSnippet>(
    "RawSnippet",
    json::optional("gid", &RawSnippet::gid),
    json::required("public", &RawSnippet::is_public),
    json::required("files", &RawSnippet::files),
    json::required("description", &RawSnippet::description),
    json::optional("rawurl", &RawSnippet::raw_url));

}  // namespace

json::Result<void> read_json(json::Reader& r, Snippet& out) {
  return json::read_record(r, out, kSnippetSchema);
}

void write_json(json::Writer& w, const Snippet& value) {
  json::write_record(w, value, kSnippetSchema);
}

json::Result<void> read_json(json::Reader& r, RawSnippet& out) {
  return json::read_record(r, out, kRawSnippetSchema);
}

void write_json(json::Writer& w, const RawSnippet& value) {
  json::write_record(w, value, kRawSnippetSchema);
}

void write_json(json::Writer& w, const SnippetWithFiles& value) {
  w.begin_object();
  w.key("snippet");
  write_json(w, value.snippet);
  w.key("files");
  json::Codec<std::vector<File>>::write(w, value.files);
  w.end_object();
}

json::Result<Snippet> Snippet::from_json(std::string_view text) {
  return json::read_text<Snippet>(text);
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
