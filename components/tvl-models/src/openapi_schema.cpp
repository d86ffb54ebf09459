#include "tvl_models/openapi_schema.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "library_fields.h"

namespace tvl_models::openapi {

namespace {

using Schema = nlohmann::ordered_json;

// The schema of a value of type T, the way the record's codec writes it.
// A type without a case here fails to compile: a new kind of field must
// say what it is published as.
template <class T>
struct ValueSchema;

template <>
struct ValueSchema<std::string> {
  static Schema make() { return Schema{{"type", "string"}}; }
};

template <>
struct ValueSchema<bool> {
  static Schema make() { return Schema{{"type", "boolean"}}; }
};

template <>
struct ValueSchema<std::int32_t> {
  static Schema make() { return Schema{{"type", "integer"}, {"format", "int32"}}; }
};

template <>
struct ValueSchema<std::vector<std::string>> {
  static Schema make() {
    Schema schema{{"type", "array"}};
    schema["items"] = ValueSchema<std::string>::make();
    return schema;
  }
};

// A record published as a component of its own: referred to by name.
template <>
struct ValueSchema<ExpandIn> {
  static Schema make() { return Schema{{"$ref", "#/components/schemas/ExpandIn"}}; }
};

// A field's schema, with its description. An optional plain value admits
// null beside its type; an optional component is one of null or the
// component, and its description belongs to the component.
template <class T>
Schema property(std::string_view description) {
  Schema schema = ValueSchema<T>::make();
  if (!description.empty()) schema["description"] = description;
  return schema;
}

template <class T>
Schema optional_property(std::string_view description) {
  Schema schema = ValueSchema<T>::make();
  if (schema.contains("$ref")) {
    return Schema{{"oneOf", {Schema{{"type", "null"}}, property<T>(description)}}};
  }
  schema["type"] = {schema["type"], "null"};
  if (!description.empty()) schema["description"] = description;
  return schema;
}

template <class T>
struct PropertyOf {
  static Schema make(std::string_view description) { return property<T>(description); }
};

template <class T>
struct PropertyOf<std::optional<T>> {
  static Schema make(std::string_view description) { return optional_property<T>(description); }
};

// What the published schema says of a key beyond its type.
struct Note {
  std::string_view key;
  std::string_view description;
};

std::string_view description_of(std::string_view key, std::span<const Note> notes) {
  for (const auto& note : notes) {
    if (note.key == key) return note.description;
  }
  return {};
}

// An object schema from a record's field table: one property per field in
// table order, and the required keys those the readers require.
template <class R, class... F>
Schema object(const json::Schema<R, F...>& table, std::string_view description,
              std::span<const Note> notes = {}) {
  Schema schema;
  schema["type"] = "object";
  schema["description"] = description;
  schema["required"] = Schema::array();
  Schema properties = Schema::object();
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Type;
          if (f.presence == json::Presence::kRequired) schema["required"].push_back(f.key);
          properties[std::string(f.key)] = PropertyOf<T>::make(description_of(f.key, notes));
        };
        (one(field), ...);
      },
      table.fields);
  schema["properties"] = std::move(properties);
  return schema;
}

constexpr Note kGroupNotes[] = {
    {"syncEnabled", "Whether this group should be synced to cloud"},
    {"triggerKeys", "分组级别触发键配置（本地存储，不同步）"},
    {"enableNeedTriggerKey", "分组级别是否启用触发键（本地存储，不同步）"},
    {"cloudSharedGroupId",
     "已分享到 TVL Cloud 组织后的服务端组 id。\n"
     "有值且本机已有对应的 shared_group_id_ 副本时，该分组会移出个人侧边栏和触发器；"
     "本地存储的记录不会删除，取消分享或退出登录后此值会被清除。"},
};

constexpr Note kSnippetNotes[] = {
    {"pluginMode", "When true, snippet is run as a \"plugin\" (unified UI: input + run + result)"},
    {"pluginEntry", "File key to run as plugin entry; when None, first file in files is used"},
};

constexpr Note kFileNotes[] = {
    {"valid", "1 = valid (default), 0 = deleted (pending cloud sync)"},
    {"expandIn",
     "文件级 ExpandIn 覆盖：若设置，则此文件的触发条件独立于分组；"
     "未设置时继承分组的 expand_in。"},
    {"hotkey", "片段级全局热键，如 \"Cmd+Shift+1\""},
    {"voiceAlias", "语音别名（同步）。说别名即精确命中，与 abbr 等长规则相同。"},
};

}  // namespace

Schema expand_in_schema() {
  return object(fields::kExpandInSchema, "Expand in configuration for triggers");
}

Schema group_schema() {
  return object(fields::kGroupSchema, "Group (folder) for organizing snippets", kGroupNotes);
}

Schema snippet_schema() {
  return object(fields::kSnippetSchema, "Snippet (text expansion entry)", kSnippetNotes);
}

Schema file_schema() {
  return object(fields::kFileSchema, "File (content for a snippet)", kFileNotes);
}

std::vector<Component> group_references() { return {{"ExpandIn", expand_in_schema()}}; }
std::vector<Component> file_references() { return {{"ExpandIn", expand_in_schema()}}; }
std::vector<Component> snippet_references() { return {}; }

}  // namespace tvl_models::openapi
