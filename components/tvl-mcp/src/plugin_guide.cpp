// The manifest schema of get_plugin_schema. It describes the members a
// manifest commonly carries and leaves every one optional and any other
// allowed: the guide documents more (the back end, the install source),
// and a manifest that uses them must still pass.

#include "tvl_mcp/plugin_guide.h"

#include <nlohmann/json.hpp>

namespace tvl_mcp {

namespace {

using nlohmann::json;

json typed(std::string_view type) { return json{{"type", type}}; }

json described(std::string_view type, std::string_view description) {
  return json{{"type", type}, {"description", description}};
}

}  // namespace

json plugin_schema_json() {
  json features_item = typed("object");
  features_item["properties"] = json{{"code", typed("string")},
                                     {"explain", typed("string")},
                                     {"cmds", typed("array")}};
  json features = typed("array");
  features["items"] = std::move(features_item);

  json permissions = described(
      "array",
      "Shell permission identifiers the plugin window needs, e.g. core:window:allow-set-size");
  permissions["items"] = typed("string");
  json plugin_setting = typed("object");
  plugin_setting["properties"] = json{
      {"single", typed("boolean")}, {"height", typed("number")}, {"permissions", permissions}};

  json i18n_locale = typed("object");
  i18n_locale["additionalProperties"] = typed("string");
  json i18n = described("object",
                        "Optional. Multi-language overrides for title, description, category. "
                        "Keys: locale codes (en, zh_CN). Values: objects with string fields, e.g. "
                        "title, description, category.");
  i18n["additionalProperties"] = std::move(i18n_locale);

  json properties = json::object();
  properties["main"] = described("string", "Entry file, e.g. index.html");
  properties["title"] = described("string", "Plugin display name");
  properties["description"] = typed("string");
  properties["logo"] = typed("string");
  properties["icon"] = typed("string");
  properties["category"] = typed("string");
  properties["order"] = typed("number");
  properties["features"] = std::move(features);
  properties["pluginSetting"] = std::move(plugin_setting);
  properties["i18n"] = std::move(i18n);

  json schema = typed("object");
  schema["properties"] = std::move(properties);
  json value = json::object();
  value["doc"] = plugin_guide_text();
  value["schema"] = std::move(schema);
  return value;
}

}  // namespace tvl_mcp

namespace tvl_mcp {

std::string_view plugin_guide_for_lang(std::string_view lang) {
  // Only the first two bytes decide, and only ASCII letters lower-case to
  // "z" and "h".
  const bool chinese = lang.size() >= 2 && (lang[0] == 'z' || lang[0] == 'Z') && (lang[1] == 'h' || lang[1] == 'H');
  return chinese ? plugin_guide_zh_text() : plugin_guide_text();
}

}  // namespace tvl_mcp
