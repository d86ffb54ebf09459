#include <filesystem>
#include <optional>
#include <string>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/machineid/machineid.h"
#include "tavrel_lib/paths/paths.h"
#include "tavrel_lib/setup/setup.h"
#include "tvl_db/database.h"

namespace tavrel_lib::setup {
namespace {

constexpr std::string_view kInitDatabaseTarget = "tavrel_lib::setup";

// "Some(\"/path\")" or "None": how the diagnostics show a directory that
// may be unknown.
std::string optional_form(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({:?})", *value) : std::string("None");
}

}  // namespace

std::expected<commands::DbState, std::string> init_database(const SetupOptions& options) {
  // A reset asked for in the last run removes the store now, while nothing
  // holds it open.
  app_reset::finish_pending_reset();

  auto info = app_paths_core::get_path_info(app_paths_core::AppPathsConfig{});
  info.db_path = paths::get_db_path();
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] ===== Path Diagnostics =====");
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] OS: {}", info.os);
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] System data_dir: {}", optional_form(info.system_data_dir));
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] System local_data_dir: {}",
                          optional_form(info.system_local_data_dir));
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] App data dir: {}", optional_form(info.app_data_dir));
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Database path: {}", info.db_path);
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] ==============================");

  const std::string db_path = paths::get_db_path();
  std::error_code ec;
  if (std::filesystem::exists(db_path, ec)) {
    orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Database directory exists: {}", db_path);
  } else {
    orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Database directory will be created: {}", db_path);
  }

  tvl_db::OpenOptions open_options;
  open_options.move_damaged_store = options.move_damaged_store;
  open_options.machine_id = [] { return machineid::get_machine_id(); };
  auto opened = tvl_db::Database::open(db_path, open_options);
  if (!opened) {
    const std::string text = opened.error().text();
    orvane_utils::log::error(kInitDatabaseTarget, "[Setup] CRITICAL: Failed to initialize database: {}", text);
    orvane_utils::log::error(kInitDatabaseTarget, "[Setup] DB path: {}", db_path);
    // A damaged store's error already says what to do; the folder is fine.
    if (opened.error().kind != tvl_db::DbError::Kind::Damaged) {
      orvane_utils::log::error(kInitDatabaseTarget,
                               "[Setup] Please check if the path is accessible and writable");
    }
    return std::unexpected("Failed to initialize database: " + text);
  }
  commands::DbState db(std::move(*opened));
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Database initialized successfully");

  std::string account = "local";
  if (auto config = db->get_config()) {
    orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Config loaded successfully");
    account = config->account_type;
  } else {
    orvane_utils::log::warn(kInitDatabaseTarget, "[Setup] Failed to get config (may be first run): {}",
                            config.error().text());
  }
  db->set_user_id(account);
  orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Using account type: {}", account);

  if (auto root = db->create_root_group()) {
    orvane_utils::log::info(kInitDatabaseTarget, "[Setup] Root group ready: {}", *root);
  } else {
    orvane_utils::log::error(kInitDatabaseTarget, "[Setup] Failed to create root group: {}", root.error().text());
  }
  return db;
}

}  // namespace tavrel_lib::setup
