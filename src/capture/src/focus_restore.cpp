#include "tavrel_lib/capture/focus_restore.h"

#include <utility>

#include "orvane_utils/log.h"

namespace tavrel_lib::capture::session {
namespace {

constexpr std::string_view kFocusTarget = "tavrel_lib::capture::session";

}  // namespace

CaptureFocus::CaptureFocus(Foreground foreground, Clock clock, IsSelf is_self)
    : foreground_(std::move(foreground)), clock_(std::move(clock)), is_self_(std::move(is_self)), origin_(clock_()) {}

// Milliseconds since the record was made, plus one: a recorded stamp is
// never 0, which stands for "no decision yet".
std::uint64_t CaptureFocus::now_ms() const {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - origin_).count();
  return static_cast<std::uint64_t>(since < 0 ? 0 : since) + 1;
}

bool CaptureFocus::fresh() const {
  const std::uint64_t at = decided_at_ms_.load();
  if (at == 0) return false;
  const std::uint64_t now = now_ms();
  return (now > at ? now - at : 0) <= static_cast<std::uint64_t>(kFreshFor.count());
}

void CaptureFocus::set_capture_focus_restore(std::uint32_t pid, std::string_view reason) {
  pid_.exchange(pid);
  decided_at_ms_.exchange(now_ms());
  orvane_utils::log::info(kFocusTarget, "[Capture] focus restore pid={} ({})", pid, reason);
}

void CaptureFocus::snapshot_capture_focus_now() {
  const auto window = foreground_();
  if (!window) {
    orvane_utils::log::warn(kFocusTarget, "[Capture] snapshot_capture_focus_now: query failed, keep existing");
    return;
  }
  if (is_self_(*window)) {
    set_capture_focus_restore(0, "pre: self");
  } else if (window->pid > 0) {
    set_capture_focus_restore(static_cast<std::uint32_t>(window->pid), "pre: " + window->name);
  } else {
    set_capture_focus_restore(0, "pre: empty pid");
  }
}

void CaptureFocus::remember_capture_focus_restore() {
  const auto window = foreground_();
  const bool kept = fresh();
  if (!window) {
    if (kept) {
      orvane_utils::log::warn(kFocusTarget, "[Capture] start_capture query failed, keeping snapshot pid={}",
                              restore_pid());
      return;
    }
    orvane_utils::log::warn(kFocusTarget, "[Capture] start_capture query failed, no snapshot");
    set_capture_focus_restore(0, "start: query failed");
    return;
  }
  if (is_self_(*window)) {
    if (kept) {
      orvane_utils::log::info(kFocusTarget, "[Capture] start_capture sees self, keeping snapshot pid={}",
                              restore_pid());
      return;
    }
    set_capture_focus_restore(0, "start: self, snapshot stale");
    return;
  }
  if (window->pid > 0) {
    set_capture_focus_restore(static_cast<std::uint32_t>(window->pid), "start: " + window->name);
    return;
  }
  if (!kept) set_capture_focus_restore(0, "start: empty pid");
}

}  // namespace tavrel_lib::capture::session
