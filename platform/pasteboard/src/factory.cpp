#include "orvane_utils/log.h"
#include "pasteboard/headless_pasteboard.h"
#include "x11/x11_pasteboard.h"

namespace pasteboard {

std::unique_ptr<Pasteboard> create_pasteboard(const PasteboardOptions& options) {
  constexpr std::string_view kTarget = "pasteboard";
  if (options.backend == Backend::X11) {
    const std::string selection = options.selection.empty() ? "CLIPBOARD" : options.selection;
    orvane_utils::log::info(kTarget, "[Pasteboard] using the X11 {} selection", selection);
    return std::make_unique<x11::X11Pasteboard>(options.display, selection);
  }
  orvane_utils::log::info(kTarget, "[Pasteboard] using the in-memory clipboard");
  return std::make_unique<HeadlessPasteboard>();
}

}  // namespace pasteboard
