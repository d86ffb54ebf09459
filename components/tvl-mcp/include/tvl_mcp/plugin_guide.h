#pragma once

// What an AI client is given to write a plug-in on its own: the schema of
// a plug-in manifest and the plug-in authors' guide, the same text the
// program's own pages show.
//
// Both are constants compiled in: equal on every call, byte for byte.
// Safe from any thread; neither fails.

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace tvl_mcp {

// The guide: English Markdown, lines ended by a line feed, the last too.
std::string_view plugin_guide_text();
// The same guide in Simplified Chinese.
std::string_view plugin_guide_zh_text();
// The guide a page asks for by its language: Chinese when `lang`, lower
// case, begins "zh" (traditional Chinese locales too), else English. No
// trimming: " zh" is English.
std::string_view plugin_guide_for_lang(std::string_view lang);

// The value of get_plugin_schema: {"doc": the guide, "schema": a JSON
// schema of the manifest (an object of ten optional properties: category,
// description, features, i18n, icon, logo, main, order, pluginSetting,
// title; unlisted members allowed)}.
nlohmann::json plugin_schema_json();

}  // namespace tvl_mcp
