#include "shell/web_engine.h"

#include <webkit2/webkit2.h>

#include <string_view>
#include <system_error>

#include "shell/backend.h"

namespace shell {

std::string web_engine_version(const Backend& backend) {
  if (std::string_view(backend.name()) != "gtk") return {};
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace shell
