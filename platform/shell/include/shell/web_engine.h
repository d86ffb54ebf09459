#pragma once

#include <filesystem>
#include <string>

namespace shell {

class Backend;

// The version of the web engine the back end shows pages with
// ("2.42.5"); empty for a back end without one (headless).
std::string web_engine_version(const Backend& backend);

// Whether this machine has a GPU the web engine can draw pages with: a DRM
// render node ("renderD128") in `dri_dir` (the system's is "/dev/dri").
// False when the folder is missing or holds none. Reads the folder each
// call; never throws.
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

}  // namespace shell
