#include "tavrel_lib/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"

namespace tavrel_lib::paths {
namespace {
constexpr std::string_view kTarget = "tavrel_lib::paths";
}

std::string get_db_path() {
  const auto dir = app_paths_core::get_db_dir(app_paths_core::AppPathsConfig{});
  orvane_utils::log::info(kTarget, "[Paths] Database path: {:?}", dir.string());
  // The store's folder is private to the user.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (!ec && !std::filesystem::exists(dir, ec) && ::mkdir(dir.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec)
    orvane_utils::log::error(kTarget, "[Paths] Failed to create database directory: {}",
                             ec.message());
  return dir.string();
}

std::filesystem::path get_app_temp_dir() {
  return app_paths_core::get_app_temp_dir(app_paths_core::AppPathsConfig{});
}

}  // namespace tavrel_lib::paths
