#include "keyhook/headless_input.h"
#include "orvane_utils/log.h"

namespace keyhook {

Input create_input(Backend backend) {
  constexpr std::string_view kTarget = "keyhook";
  if (backend == Backend::X11) {
    orvane_utils::log::warn(kTarget, "[Input] X11 input is not built yet; using the headless input");
  } else {
    orvane_utils::log::info(kTarget, "[Input] using the headless input");
  }
  auto input = HeadlessInput::create();
  return Input{input->make_listener(), input->make_simulator()};
}

}  // namespace keyhook
