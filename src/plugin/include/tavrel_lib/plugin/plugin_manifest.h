#pragma once

// What a stored plug-in snippet asks for in its manifest: the file named
// "plugin.json" or "plugin.meta.json" among the snippet's files, whichever
// comes first in the snippet's order. Safe from any thread; each call reads
// the store afresh.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tvl_db {
class Database;
}

namespace tavrel_lib::plugin {

// The manifest of the snippet `snippet_key`, parsed; none when the snippet
// or its manifest file is missing, the store fails, or the text is not one
// JSON document.
std::optional<nlohmann::json> read_stored_manifest(const tvl_db::Database& db, std::string_view snippet_key);

// The height the plug-in asks for its page in the search window
// (`pluginSetting.height`), unclamped; none unless it is a positive finite
// number.
std::optional<double> get_plugin_setting_height_from_snippet(const tvl_db::Database& db,
                                                             std::string_view snippet_key);

}  // namespace tavrel_lib::plugin
