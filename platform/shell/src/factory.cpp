#include "orvane_utils/log.h"
#include "shell/backend.h"

namespace shell {

std::unique_ptr<Backend> create_backend(BackendKind kind) {
  constexpr std::string_view kTarget = "shell";
  if (kind == BackendKind::Gtk) {
    orvane_utils::log::warn(kTarget, "[Shell] the GTK shell is not built yet; starting headless");
  } else {
    orvane_utils::log::info(kTarget, "[Shell] no display: starting headless");
  }
  return make_headless_backend();
}

}  // namespace shell
