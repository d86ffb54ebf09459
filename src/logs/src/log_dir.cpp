#include "app_paths_core/paths.h"
#include "tavrel_lib/logs/log_folder.h"

namespace tavrel_lib::logs {

std::filesystem::path log_dir() {
  return app_paths_core::get_log_dir(app_paths_core::AppPathsConfig{}).value_or("logs");
}

}  // namespace tavrel_lib::logs
