#include "orvane_utils/log.h"
#include "shell/backend.h"

namespace shell {

std::unique_ptr<Backend> create_backend(BackendKind kind) {
  constexpr std::string_view kTarget = "shell";
  if (kind == BackendKind::Gtk) {
    auto gtk = make_gtk_backend();
    if (gtk) {
      orvane_utils::log::info(kTarget, "[Shell] display found: starting the GTK shell");
      return std::move(*gtk);
    }
    orvane_utils::log::warn(kTarget, "[Shell] {}; starting headless", gtk.error().text());
  } else {
    orvane_utils::log::info(kTarget, "[Shell] no display: starting headless");
  }
  return make_headless_backend();
}

}  // namespace shell
