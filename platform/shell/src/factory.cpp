#include <cstdlib>

#include "gtk_module.h"
#include "orvane_utils/log.h"
#include "shell/backend.h"

namespace shell {

std::unique_ptr<Backend> create_backend(BackendKind kind) {
  constexpr std::string_view kTarget = "shell";
  if (kind == BackendKind::Gtk) {
    auto gtk = make_gtk_backend();
    if (gtk) {
      orvane_utils::log::info(kTarget, "[Shell] display found: starting the GTK shell");
      // Test builds only: the end-to-end tests read the pages through it.
      const char* probe = std::getenv("TAVREL_TEST_PAGE_PROBE");
      if (const auto module = gtk_module();
          probe != nullptr && *probe != '\0' && module && (*module)->start_page_probe != nullptr) {
        (*module)->start_page_probe(probe);
      }
      return std::move(*gtk);
    }
    // Said where whoever started the program reads it: the program goes on
    // without windows, and this is why.
    orvane_utils::log::warn(kTarget, "[Shell] {}; starting headless: no windows, no tray",
                            gtk.error().text());
  } else {
    orvane_utils::log::info(kTarget, "[Shell] no display: starting headless");
  }
  return make_headless_backend();
}

}  // namespace shell
