#include "tavrel_lib/capture/screen_permission.h"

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

}  // namespace tavrel_lib::capture::scap_wrapper
