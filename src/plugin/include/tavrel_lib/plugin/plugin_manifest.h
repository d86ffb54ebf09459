#pragma once

// What a stored plug-in snippet asks for in its manifest: the file named
// "plugin.json" or "plugin.meta.json" among the snippet's files, whichever
// comes first in the snippet's order. Safe from any thread; each call reads
// the store afresh.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tavrel_lib/plugin/plugin_window.h"

namespace tvl_db {
class Library;
class Settings;
}

namespace tavrel_lib::plugin {

// The manifest of the snippet `snippet_key`, parsed; none when the snippet
// or its manifest file is missing, the store fails, or the text is not one
// JSON document.
std::optional<nlohmann::json> read_stored_manifest(const tvl_db::Library& db, std::string_view snippet_key);

// The height the plug-in asks for its page in the search window
// (`pluginSetting.height`), unclamped; none unless it is a positive finite
// number.
std::optional<double> get_plugin_setting_height_from_snippet(const tvl_db::Library& db,
                                                             std::string_view snippet_key);

// The height a plug-in's page gets in the search window: the plug-in's own
// (above), else the stored `searchPluginDefaultHeight`, else 600 (also when
// the settings cannot be read). The window holds it to its range.
double search_pane_height(const tvl_db::Library& db, tvl_db::Settings& settings,
                          std::string_view snippet_key);

// The entry file the manifest names (`main`), exactly as written, also
// when empty; none when there is no manifest or `main` is not a string.
std::optional<std::string> resolve_main_from_snippet(const tvl_db::Library& db, std::string_view snippet_key);

// The options of the plug-in's own window (`pluginSetting`): each number
// counts only when it is a positive (a minimum: not negative) finite JSON
// number and is held to the window's bounds, 320..1200 by 240..900; each
// flag only when it is a JSON boolean; anything else takes its default. The
// minimums are then lowered to the maximums and the size held between them.
// Never fails: without a manifest, all defaults.
PluginWindowOptions get_plugin_setting_window_options(const tvl_db::Library& db, std::string_view snippet_key);

}  // namespace tavrel_lib::plugin
