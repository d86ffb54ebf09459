#include "tvl_models/openapi_schema.h"

#include <nlohmann/json.hpp>

namespace tvl_models::openapi {

namespace {

using Schema = nlohmann::ordered_json;

Schema of_type(std::string_view type) { return Schema{{"type", type}}; }

Schema nullable(std::string_view type) { return Schema{{"type", {type, "null"}}}; }

Schema string_array(Schema type) {
  Schema schema{{"type", std::move(type)}};
  schema["items"] = of_type("string");
  return schema;
}

Schema with_description(Schema schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

Schema reference(std::string_view component) {
  return Schema{{"$ref", std::string("#/components/schemas/").append(component)}};
}

Schema object(std::string_view description, std::initializer_list<std::string_view> required,
              Schema properties) {
  Schema schema;
  schema["type"] = "object";
  schema["description"] = description;
  schema["required"] = Schema::array();
  for (std::string_view key : required) schema["required"].push_back(key);
  schema["properties"] = std::move(properties);
  return schema;
}

}  // namespace

Schema expand_in_schema() {
  Schema properties;
  properties["type"] = of_type("string");
  properties["value"] = string_array("array");
  return object("Expand in configuration for triggers", {"type", "value"}, std::move(properties));
}

Schema group_schema() {
  Schema properties;
  properties["key"] = of_type("string");
  properties["superKey"] = of_type("string");
  properties["title"] = of_type("string");
  properties["isLeaf"] = of_type("boolean");
  properties["children"] = string_array("array");
  properties["description"] = of_type("string");
  properties["prefix"] = of_type("string");
  properties["expandIn"] = reference("ExpandIn");
  properties["expandWhen"] = nullable("string");
  properties["syncEnabled"] =
      with_description(of_type("boolean"), "Whether this group should be synced to cloud");
  properties["triggerKeys"] = with_description(string_array(Schema{"array", "null"}),
                                               "分组级别触发键配置（本地存储，不同步）");
  properties["enableNeedTriggerKey"] =
      with_description(nullable("boolean"), "分组级别是否启用触发键（本地存储，不同步）");
  properties["cloudSharedGroupId"] = with_description(
      nullable("string"),
      "已分享到 TVL Cloud 组织后的服务端组 id。\n"
      "有值且本机已有对应的 shared_group_id_ 副本时，该分组会移出个人侧边栏和触发器；"
      "本地存储的记录不会删除，取消分享或退出登录后此值会被清除。");
  return object("Group (folder) for organizing snippets",
                {"key", "superKey", "title", "isLeaf", "children", "description", "prefix",
                 "expandIn"},
                std::move(properties));
}

Schema snippet_schema() {
  Schema properties;
  properties["key"] = of_type("string");
  properties["gid"] = nullable("string");
  properties["superKey"] = of_type("string");
  properties["description"] = of_type("string");
  properties["files"] = string_array("array");
  properties["createdat"] = of_type("string");
  properties["updatedat"] = of_type("string");
  properties["public"] = of_type("boolean");
  properties["flag"] = Schema{{"type", "integer"}, {"format", "int32"}};
  properties["rawurl"] = nullable("string");
  properties["pluginMode"] = with_description(
      nullable("boolean"),
      "When true, snippet is run as a \"plugin\" (unified UI: input + run + result)");
  properties["pluginEntry"] = with_description(
      nullable("string"), "File key to run as plugin entry; when None, first file in files is used");
  return object("Snippet (text expansion entry)",
                {"key", "superKey", "description", "files", "createdat", "updatedat", "public"},
                std::move(properties));
}

Schema file_schema() {
  Schema properties;
  properties["key"] = of_type("string");
  properties["superKey"] = of_type("string");
  properties["filename"] = of_type("string");
  properties["type"] = nullable("string");
  properties["language"] = nullable("string");
  properties["size"] = nullable("string");
  properties["content"] = of_type("string");
  properties["env"] = of_type("string");
  properties["abbr"] = of_type("string");
  properties["abbrMatch"] = nullable("string");
  properties["valid"] =
      with_description(Schema{{"type", "integer"}, {"format", "int32"}},
                       "1 = valid (default), 0 = deleted (pending cloud sync)");
  properties["expandIn"] = Schema{
      {"oneOf",
       {of_type("null"),
        with_description(reference("ExpandIn"),
                         "文件级 ExpandIn 覆盖：若设置，则此文件的触发条件独立于分组；"
                         "未设置时继承分组的 expand_in。")}}};
  properties["hotkey"] =
      with_description(nullable("string"), "片段级全局热键，如 \"Cmd+Shift+1\"");
  properties["voiceAlias"] = with_description(
      string_array("array"), "语音别名（同步）。说别名即精确命中，与 abbr 等长规则相同。");
  return object("File (content for a snippet)",
                {"key", "superKey", "filename", "content", "env", "abbr"}, std::move(properties));
}

std::vector<Component> group_references() { return {{"ExpandIn", expand_in_schema()}}; }
std::vector<Component> file_references() { return {{"ExpandIn", expand_in_schema()}}; }
std::vector<Component> snippet_references() { return {}; }

}  // namespace tvl_models::openapi
