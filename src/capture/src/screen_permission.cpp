#include "tavrel_lib/capture/screen_permission.h"

#include <cstdlib>

#include "orvane_utils/log.h"

namespace tavrel_lib::capture::scap_wrapper {

bool ScreenCapturePermission::check() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (last_ && now - last_->first < kCacheFor) return last_->second;
  const auto monitors = lister_();
  if (!monitors) {
    orvane_utils::log::warn("tavrel_lib::scap_wrapper", "[Capture] cannot list the monitors: {}", monitors.error());
  }
  const bool allowed = monitors.has_value();
  last_ = {now, allowed};
  return allowed;
}

bool check_screen_capture_permission() {
  static ScreenCapturePermission* const permission = [] {
    const char* display = std::getenv("DISPLAY");
    const bool x11 = display != nullptr && display[0] != '\0';
    // Never destroyed: the screens may be asked until the process ends.
    auto* screens = pixgrab::create_screens(x11 ? pixgrab::Backend::X11 : pixgrab::Backend::Headless).release();
    return new ScreenCapturePermission([screens] { return screens->monitors(); });
  }();
  return permission->check();
}

}  // namespace tavrel_lib::capture::scap_wrapper
