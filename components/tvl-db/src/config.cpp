// The settings as the library reads them.

#include <nlohmann/json.hpp>

#include "library_settings.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"

namespace tvl_db {
namespace {

constexpr std::string_view kSharedConfigKey = "config_id_shared";
// The older per-account record, always under the local account's name.
constexpr std::string_view kLegacyConfigKey = "config_id_local";

}  // namespace

DbResult<LibrarySettings> Database::library_settings() {
  auto text = get(kSharedConfigKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) {
    text = get(kLegacyConfigKey);
    if (!text) return std::unexpected(std::move(text.error()));
  }
  LibrarySettings settings;
  if (!*text) return settings;
  auto tree = tvl_models::json::parse_tree(**text);
  if (!tree) return std::unexpected(DbError::serialization(tree.error().text()));
  if (!tree->is_object()) {
    return std::unexpected(DbError::serialization("invalid type: expected struct Config"));
  }
  try {
    if (auto it = tree->find("accountType"); it != tree->end()) {
      settings.account_type = it->get<std::string>();
    }
    if (auto it = tree->find("triggerKeys"); it != tree->end()) {
      settings.trigger_keys = it->get<std::vector<std::string>>();
    }
    if (auto it = tree->find("enableNeedTriggerKey"); it != tree->end()) {
      settings.enable_need_trigger_key = it->get<bool>();
    }
    if (auto it = tree->find("mcpPluginsGroupKey"); it != tree->end() && !it->is_null()) {
      settings.mcp_plugins_group_key = it->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(DbError::serialization(e.what()));
  }
  return settings;
}

DbResult<void> Database::remember_mcp_group(std::string_view key) {
  auto text = get(kSharedConfigKey);
  if (!text) return std::unexpected(std::move(text.error()));
  nlohmann::json tree = nlohmann::json::object();
  if (*text) {
    auto parsed = tvl_models::json::parse_tree(**text);
    if (!parsed) return std::unexpected(DbError::serialization(parsed.error().text()));
    tree = std::move(*parsed);
  }
  tree["mcpPluginsGroupKey"] = key;
  if (auto done = put(kSharedConfigKey, tree.dump()); !done) return done;
  return flush();
}

}  // namespace tvl_db
