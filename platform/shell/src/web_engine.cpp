#include "shell/web_engine.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "gtk_module.h"
#include "shell/backend.h"

namespace shell {

std::string web_engine_version(const Backend& backend) {
  if (std::string_view(backend.name()) != "gtk") return {};
  // A GTK back end came from the module, which is loaded then.
  const auto module = gtk_module();
  return module ? (*module)->web_engine_version() : std::string();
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
  // Without a display no GTK back end is made, and nothing loads GL.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  // Loaded here, before any thread, with a GPU too: the load changes the
  // environment for a moment. A module that cannot be loaded is named when
  // the back end is made.
  const auto module = gtk_module();
  if (module && !has_gpu_device("/dev/dri")) (*module)->keep_egl_drivers_out();
}

}  // namespace shell
