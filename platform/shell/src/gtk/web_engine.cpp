#include "shell/web_engine.h"

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/backend.h"

namespace shell {

std::string web_engine_version(const Backend& backend) {
  if (std::string_view(backend.name()) != "gtk") return {};
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace shell
