#pragma once

// The few settings the library acts on, read from the settings record.

#include <optional>
#include <string>
#include <vector>

namespace tvl_db {

struct LibrarySettings {
  std::string account_type = "local";
  std::vector<std::string> trigger_keys;
  bool enable_need_trigger_key = false;
  std::optional<std::string> mcp_plugins_group_key;

  // Any account but exactly "local" keeps its snippets on a code host, so
  // changes are recorded for the gist sync.
  bool is_sync_account() const { return account_type != "local"; }
};

// Those of the default settings record, for when the stored one cannot be
// read (config.cpp).
LibrarySettings default_library_settings();

}  // namespace tvl_db
