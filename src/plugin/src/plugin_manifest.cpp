#include "tavrel_lib/plugin/plugin_manifest.h"

#include <cmath>

#include "orvane_utils/bounded_json.h"
#include "tvl_db/database.h"
#include "tvl_db/library.h"

namespace tavrel_lib::plugin {

std::optional<nlohmann::json> read_stored_manifest(const tvl_db::Database& db, std::string_view snippet_key) {
  const auto snippet = db.get_snippet(snippet_key);
  if (!snippet || !*snippet) return std::nullopt;
  const auto files = db.get_files_by_snippet((*snippet)->files);
  if (!files) return std::nullopt;
  for (const auto& file : *files) {
    if (file.filename != "plugin.json" && file.filename != "plugin.meta.json") continue;
    // The first of either name is the manifest; a later one is ignored.
    auto parsed = orvane_utils::json::parse_bounded(file.content);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<double> get_plugin_setting_height_from_snippet(const tvl_db::Database& db,
                                                             std::string_view snippet_key) {
  const auto manifest = read_stored_manifest(db, snippet_key);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto setting = manifest->find("pluginSetting");
  if (setting == manifest->end() || !setting->is_object()) return std::nullopt;
  const auto height = setting->find("height");
  if (height == setting->end() || !height->is_number()) return std::nullopt;
  const double value = height->get<double>();
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace tavrel_lib::plugin
