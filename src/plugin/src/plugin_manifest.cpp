#include "tavrel_lib/plugin/plugin_manifest.h"

#include <algorithm>
#include <cmath>

#include "orvane_utils/bounded_json.h"
#include "orvane_utils/text.h"
#include "tavrel_lib/plugin/plugin_permissions.h"
#include "tvl_db/library.h"
#include "tvl_db/settings.h"

namespace tavrel_lib::plugin {

std::optional<nlohmann::json> read_stored_manifest(const tvl_db::Library& db, std::string_view snippet_key) {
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

namespace {

// The manifest's `pluginSetting` object; none without one.
std::optional<nlohmann::json> plugin_setting(const tvl_db::Library& db, std::string_view snippet_key) {
  auto manifest = read_stored_manifest(db, snippet_key);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto setting = manifest->find("pluginSetting");
  if (setting == manifest->end() || !setting->is_object()) return std::nullopt;
  return std::move(*setting);
}

std::optional<double> finite_number(const nlohmann::json& setting, std::string_view key) {
  const auto found = setting.find(key);
  if (found == setting.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A size: positive, held to `low`..`high`; else `fallback`.
double size_or(const nlohmann::json& setting, std::string_view key, double low, double high, double fallback) {
  const auto value = finite_number(setting, key);
  return value && *value > 0 ? std::clamp(*value, low, high) : fallback;
}

// A minimum: not negative, at most `high`; else `fallback`.
double minimum_or(const nlohmann::json& setting, std::string_view key, double high, double fallback) {
  const auto value = finite_number(setting, key);
  return value && *value >= 0 ? std::min(*value, high) : fallback;
}

constexpr std::size_t kMaxPermissionBytes = 255;

bool flag_or(const nlohmann::json& setting, std::string_view key, bool fallback) {
  const auto found = setting.find(key);
  return found != setting.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

}  // namespace

std::optional<std::string> resolve_main_from_snippet(const tvl_db::Library& db, std::string_view snippet_key) {
  const auto manifest = read_stored_manifest(db, snippet_key);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto main = manifest->find("main");
  if (main == manifest->end() || !main->is_string()) return std::nullopt;
  return main->get<std::string>();
}

PluginWindowOptions get_plugin_setting_window_options(const tvl_db::Library& db, std::string_view snippet_key) {
  PluginWindowOptions o;
  const auto setting = plugin_setting(db, snippet_key);
  if (!setting) return o;
  constexpr double kMinWidth = 320, kMaxWidth = 1200, kMinHeight = 240, kMaxHeight = 900;
  o.width = size_or(*setting, "width", kMinWidth, kMaxWidth, o.width);
  o.height = size_or(*setting, "height", kMinHeight, kMaxHeight, o.height);
  o.min_width = minimum_or(*setting, "minWidth", kMaxWidth, o.min_width);
  o.min_height = minimum_or(*setting, "minHeight", kMaxHeight, o.min_height);
  o.max_width = size_or(*setting, "maxWidth", kMinWidth, kMaxWidth, o.max_width);
  o.max_height = size_or(*setting, "maxHeight", kMinHeight, kMaxHeight, o.max_height);
  o.min_width = std::min(o.min_width, o.max_width);
  o.min_height = std::min(o.min_height, o.max_height);
  o.width = std::clamp(o.width, o.min_width, o.max_width);
  o.height = std::clamp(o.height, o.min_height, o.max_height);
  o.always_on_top = flag_or(*setting, "alwaysOnTop", o.always_on_top);
  o.transparent = flag_or(*setting, "transparent", o.transparent);
  o.decorations = flag_or(*setting, "decorations", o.decorations);
  o.resizable = flag_or(*setting, "resizable", o.resizable);
  return o;
}

std::vector<std::string> get_plugin_permissions_from_manifest(const tvl_db::Library& db,
                                                              std::string_view snippet_key) {
  std::vector<std::string> out;
  const auto setting = plugin_setting(db, snippet_key);
  if (!setting) return out;
  const auto list = setting->find("permissions");
  if (list == setting->end() || !list->is_array()) return out;
  for (const auto& entry : *list) {
    if (!entry.is_string()) continue;
    const auto identifier = orvane_utils::text::trim(entry.get_ref<const std::string&>());
    if (identifier.empty() || identifier.find(':') == std::string_view::npos ||
        identifier.size() > kMaxPermissionBytes) {
      continue;
    }
    out.emplace_back(identifier);
  }
  return out;
}

std::optional<double> get_plugin_setting_height_from_snippet(const tvl_db::Library& db,
                                                             std::string_view snippet_key) {
  const auto setting = plugin_setting(db, snippet_key);
  if (!setting) return std::nullopt;
  const auto value = finite_number(*setting, "height");
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

double search_pane_height(const tvl_db::Library& db, tvl_db::Settings& settings,
                          std::string_view snippet_key) {
  if (const auto own = get_plugin_setting_height_from_snippet(db, snippet_key)) return *own;
  constexpr double kPaneHeight = 600;
  const auto config = settings.get_config();
  if (!config || !config->search_plugin_default_height) return kPaneHeight;
  return *config->search_plugin_default_height;
}

}  // namespace tavrel_lib::plugin
