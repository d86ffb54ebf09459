#include "delivery.h"

#include <exception>

#include "orvane_utils/log.h"

namespace keyhook {

void deliver(const HookCallback& callback, const HookEvent& event) {
  constexpr std::string_view kTarget = "keyhook";
  try {
    callback(event);
  } catch (const std::exception& e) {
    orvane_utils::log::error(kTarget, "[Keyhook] event callback failed: {}", e.what());
  } catch (...) {
    orvane_utils::log::error(kTarget, "[Keyhook] event callback failed");
  }
}

}  // namespace keyhook
