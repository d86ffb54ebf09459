#include "desktop/accessible_elements.h"
#include "desktop/headless_desktop.h"
#include "desktop/headless_elements.h"
#include "orvane_utils/log.h"
#include "atspi/atspi_elements.h"
#include "x11/x11_workspace.h"

namespace desktop {

Desktop create_desktop(Backend backend) {
  constexpr std::string_view kTarget = "desktop";
  if (backend == Backend::X11) {
    // The input permission has a port of its own on this desktop (keyhook);
    // this one stays in memory.
    orvane_utils::log::info(kTarget, "[Desktop] using the X11 workspace (EWMH)");
    return Desktop{std::make_unique<x11::X11Workspace>(),
                   std::make_unique<HeadlessAccessibility>()};
  }
  orvane_utils::log::info(kTarget, "[Desktop] using the headless desktop");
  return Desktop{std::make_unique<HeadlessWorkspace>(),
                 std::make_unique<HeadlessAccessibility>()};
}

std::unique_ptr<AccessibleElements> create_accessible_elements(Backend backend, int read_timeout_ms) {
  constexpr std::string_view kTarget = "desktop";
  if (backend == Backend::X11) {
    orvane_utils::log::info(kTarget, "[Desktop] accessible elements through AT-SPI ({} ms a read)", read_timeout_ms);
    return std::make_unique<atspi::AtspiElements>(read_timeout_ms);
  }
  orvane_utils::log::info(kTarget, "[Desktop] no accessible elements (headless desktop)");
  auto none = std::make_unique<HeadlessElements>();
  none->set_available(false);
  return none;
}

}  // namespace desktop
