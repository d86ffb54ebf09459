#include "tavrel_lib/paths/paths.h"

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "orvane_utils/private_files.h"

namespace tavrel_lib::paths {
namespace {
constexpr std::string_view kTarget = "tavrel_lib::paths";
}

std::string get_db_path() {
  const auto dir = app_paths_core::get_db_dir(app_paths_core::AppPathsConfig{});
  orvane_utils::log::info(kTarget, "[Paths] Database path: {:?}", dir.string());
  // The data folder and the store's folder are the user's alone; one that an
  // earlier start left open to others is narrowed here.
  auto made = orvane_utils::private_files::ensure_private_dir(dir.parent_path());
  if (made) made = orvane_utils::private_files::ensure_private_dir(dir);
  if (!made)
    orvane_utils::log::error(kTarget, "[Paths] Failed to create database directory: {}",
                             made.error());
  return dir.string();
}

std::filesystem::path get_app_temp_dir() {
  return app_paths_core::get_app_temp_dir(app_paths_core::AppPathsConfig{});
}

}  // namespace tavrel_lib::paths
