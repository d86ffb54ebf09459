#pragma once

// The application library's two path helpers over the standard
// `app_paths_core::AppPathsConfig`. Safe from any thread.

#include <filesystem>
#include <string>

namespace tavrel_lib::paths {

// The database directory as text, created with its parents when missing
// (an existing one is left as it is). Logs the path; a directory that
// cannot be created is logged at Error and the path is still returned, so
// the caller's open reports the failure. Never fails.
std::string get_db_path();

// The application temporary directory; not created here.
std::filesystem::path get_app_temp_dir();

}  // namespace tavrel_lib::paths
