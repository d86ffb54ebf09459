#include "keyhook/headless_hook.h"
#include "orvane_utils/log.h"
#include "x11/x11_hook.h"

namespace keyhook {

std::unique_ptr<Hook> create_hook(const HookOptions& options) {
  constexpr std::string_view kTarget = "keyhook";
  if (options.backend == Backend::X11) {
    orvane_utils::log::info(kTarget,
                            "[Keyhook] using the X11 input (RECORD listener, XTEST simulator)");
    return std::make_unique<x11::X11Hook>(options);
  }
  orvane_utils::log::info(kTarget, "[Keyhook] using the headless input");
  auto hook = std::make_unique<HeadlessHook>();
  hook->set_trusted(!options.deny_trust);
  return hook;
}

}  // namespace keyhook
