#include "app_paths_core/paths.h"
#include "logs/log_folder.h"

namespace logs {

std::filesystem::path log_dir() {
  return app_paths_core::get_log_dir(app_paths_core::AppPathsConfig{}).value_or("logs");
}

}  // namespace logs
