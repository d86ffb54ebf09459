#include "shell/web_engine.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string_view>
#include <system_error>

#include "egl_drivers.h"
#include "shell/backend.h"

namespace shell {

std::string web_engine_version(const Backend& backend) {
  if (std::string_view(backend.name()) != "gtk") return {};
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

bool has_gpu_device(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("renderD") && !name.starts_with("card")) continue;
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void keep_gl_drivers_out_without_gpu() {
  if (!has_gpu_device("/dev/dri")) gtk::keep_egl_drivers_out();
}

}  // namespace shell
