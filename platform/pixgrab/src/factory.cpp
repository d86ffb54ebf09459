#include "orvane_utils/log.h"
#include "pixgrab/headless_screens.h"

namespace pixgrab {

std::unique_ptr<Screens> create_screens(Backend backend) {
  constexpr std::string_view kTarget = "pixgrab";
  if (backend == Backend::X11) {
    orvane_utils::log::warn(kTarget, "[Capture] X11 screens are not built yet; using headless screens");
  } else {
    orvane_utils::log::info(kTarget, "[Capture] using headless screens");
  }
  return std::make_unique<HeadlessScreens>();
}

}  // namespace pixgrab
