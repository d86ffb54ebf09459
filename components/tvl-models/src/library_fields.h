#pragma once

// The field tables of the library records. Each table drives the record's
// readers and writers (json/record.h) and the OpenAPI schema the local API
// publishes for it (openapi_schema.cpp), so a key is added, renamed or made
// optional in one place for all of them.

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/json/record.h"
#include "tvl_models/snippet.h"

namespace tvl_models::fields {

inline constexpr auto kExpandInSchema = json::schema<ExpandIn>(
    "ExpandIn",
    json::required("type", &ExpandIn::type),
    json::required("value", &ExpandIn::value));

inline constexpr auto kGroupSchema = json::schema<Group>(
    "Group",
    json::required("key", &Group::key),
    json::required("superKey", &Group::super_key),
    json::required("title", &Group::title),
    json::required("isLeaf", &Group::is_leaf),
    json::required("children", &Group::children),
    json::required("description", &Group::description),
    json::required("prefix", &Group::prefix),
    json::required("expandIn", &Group::expand_in),
    json::optional("expandWhen", &Group::expand_when),
    json::defaulted("syncEnabled", &Group::sync_enabled, [] { return true; }),
    json::defaulted("triggerKeys", &Group::trigger_keys),
    json::defaulted("enableNeedTriggerKey", &Group::enable_need_trigger_key),
    json::defaulted("cloudSharedGroupId", &Group::cloud_shared_group_id).omitted_when_none());

// A text a summary does not keep: checked as the record's reader reads it,
// so that a value that fails there fails here alike, and dropped. Text
// without escapes is then neither copied nor decoded; text with escapes is
// decoded only into the parser's own buffer, where a bad escape is found.
struct CheckedTextCodec {
  static json::Result<void> read(json::Reader& r, std::string&) {
    auto text = r.take_string("a string");
    if (!text) return std::unexpected(std::move(text.error()));
    return {};
  }
};

// The snippet's table; `DroppedText` replaces the codec of the texts only
// its record and sync keep (its keys, times and the gist's), for a summary
// that reads them without keeping them.
template <class DroppedText = void>
constexpr auto snippet_schema() {
  using DroppedOptional =
      std::conditional_t<std::is_void_v<DroppedText>, void, json::OptionalCodec<std::string, DroppedText>>;
  return json::schema<Snippet>(
      "Snippet",
      json::required<DroppedText>("key", &Snippet::key),
      json::optional<DroppedOptional>("gid", &Snippet::gid),
      json::required<DroppedText>("superKey", &Snippet::super_key),
      json::required("description", &Snippet::description),
      json::required("files", &Snippet::files),
      json::required<DroppedText>("createdat", &Snippet::created_at),
      json::required<DroppedText>("updatedat", &Snippet::updated_at),
      json::required("public", &Snippet::is_public),
      json::defaulted("flag", &Snippet::flag),
      json::optional<DroppedOptional>("rawurl", &Snippet::raw_url),
      json::defaulted("pluginMode", &Snippet::plugin_mode),
      json::defaulted<DroppedOptional>("pluginEntry", &Snippet::plugin_entry));
}

inline constexpr auto kSnippetSchema = snippet_schema();

// The keys every form of a file has, in this order: the stored file, the
// command's new file and the file inline in a new snippet. `ContentCodec`
// replaces the content's codec, `DroppedText` that of the other texts.
template <class R, class ContentCodec = void, class DroppedText = void>
constexpr auto content_fields() {
  using DroppedOptional =
      std::conditional_t<std::is_void_v<DroppedText>, void, json::OptionalCodec<std::string, DroppedText>>;
  return std::tuple(json::required<DroppedText>("filename", &R::filename),
                    json::optional<DroppedOptional>("type", &R::type),
                    json::optional<DroppedOptional>("language", &R::language),
                    json::optional<DroppedOptional>("size", &R::size),
                    json::required<ContentCodec>("content", &R::content),
                    json::required<DroppedText>("env", &R::env),
                    json::required<DroppedText>("abbr", &R::abbr),
                    json::optional<DroppedOptional>("abbrMatch", &R::abbr_match));
}

template <class ContentCodec = void, class DroppedText = void>
constexpr auto file_schema() {
  return json::schema_from<File>(
      "File", std::tuple_cat(std::tuple(json::required<DroppedText>("key", &File::key),
                                        json::required<DroppedText>("superKey", &File::super_key)),
                             content_fields<File, ContentCodec, DroppedText>(),
                             std::tuple(json::defaulted("valid", &File::valid, [] { return std::int32_t{1}; }),
                                        json::defaulted("expandIn", &File::expand_in),
                                        json::defaulted("hotkey", &File::hotkey),
                                        json::defaulted("voiceAlias", &File::voice_alias))));
}

inline constexpr auto kFileSchema = file_schema();

}  // namespace tvl_models::fields
