#include "desktop/headless_desktop.h"
#include "orvane_utils/log.h"

namespace desktop {

Desktop create_desktop(Backend backend) {
  constexpr std::string_view kTarget = "desktop";
  if (backend == Backend::X11) {
    orvane_utils::log::warn(kTarget, "[Desktop] X11 desktop ports are not built yet; using headless ones");
  } else {
    orvane_utils::log::info(kTarget, "[Desktop] using the headless desktop");
  }
  return Desktop{std::make_unique<HeadlessPasteboard>(), std::make_unique<HeadlessWorkspace>(),
                 std::make_unique<HeadlessAccessibility>()};
}

}  // namespace desktop
