#include "orvane_utils/log.h"
#include "pixgrab/headless_screens.h"
#include "pixgrab/x11_screens.h"

namespace pixgrab {

std::unique_ptr<Screens> create_screens(Backend backend) {
  constexpr std::string_view kTarget = "pixgrab";
  if (backend == Backend::X11) {
    auto screens = X11Screens::open({});
    if (screens) {
      orvane_utils::log::info(kTarget, "[Capture] using the X11 screens (RandR monitors, MIT-SHM and XGetImage)");
      return std::move(*screens);
    }
    orvane_utils::log::warn(kTarget, "[Capture] X11 screens unavailable ({}); using headless screens",
                            screens.error());
  } else {
    orvane_utils::log::info(kTarget, "[Capture] using headless screens");
  }
  return std::make_unique<HeadlessScreens>();
}

}  // namespace pixgrab
