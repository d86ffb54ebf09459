#include <cstdlib>

#include "orvane_utils/log.h"
#include "shell/backend.h"
#ifdef TVL_PAGE_PROBE
#include "gtk/page_probe.h"
#endif

namespace shell {

std::unique_ptr<Backend> create_backend(BackendKind kind) {
  constexpr std::string_view kTarget = "shell";
  if (kind == BackendKind::Gtk) {
    auto gtk = make_gtk_backend();
    if (gtk) {
      orvane_utils::log::info(kTarget, "[Shell] display found: starting the GTK shell");
#ifdef TVL_PAGE_PROBE
      // Test builds only: the end-to-end tests read the pages through it.
      if (const char* probe = std::getenv("TAVREL_TEST_PAGE_PROBE"); probe != nullptr && *probe != '\0') {
        gtk::start_page_probe(probe);
      }
#endif
      return std::move(*gtk);
    }
    orvane_utils::log::warn(kTarget, "[Shell] {}; starting headless", gtk.error().text());
  } else {
    orvane_utils::log::info(kTarget, "[Shell] no display: starting headless");
  }
  return make_headless_backend();
}

}  // namespace shell
